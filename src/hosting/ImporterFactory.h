#pragma once
// The importer factory: the static singleton through which plug-in loading hands over importer
// modules and the rest of the system finds them. It owns the module list and the file-type server
// under one global lock.
#include <atomic>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "hosting/FileTypeServer.h"
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"
#include "kiln/Timecode.h"
#include "harrow/MediaInfo.h"
#include "ost/IImporterFactory.h"
#include "trellis/PluginModule.h"

namespace Ost {

class ImporterFactory final : public IPluginModuleFactory, public IImporterFactory {
  WRENFOLD_STATIC_SINGLETON(ImporterFactory, IPluginModuleFactory, IImporterFactory, ImporterFactory)

 public:
  // The factory's own ID, also the module-factory type it is registered under.
  KILN_INTERFACE_ID("{BA1058CD-0007-44E4-BF1A-0EF51307B979}")

  // A counted reference to the singleton.
  static Kiln::InterfaceRef<IPluginModuleFactory> Create();

  // Every operation below that reads or changes the modules or the file types takes the factory lock.

  // IPluginModuleFactory
  void CreateModule(Kiln::InterfaceRef<IPluginModule>& outModule, const Kiln::InterfaceRef<IPlugin>& inLibrary) override;
  // Takes libraries that export the importer entry point (kind 2). An empty library throws
  // Kiln::NullInterfaceException.
  void ProbeModule(Kiln::InterfaceRef<IPluginModule>& outModule, const Kiln::InterfaceRef<IPlugin>& inLibrary,
                   const void* inUnused, Kiln::UInt32& outKind) override;
  // Appends a loaded local importer module; other modules and modules whose load failed are ignored.
  void AddModule(const Kiln::InterfaceRef<IPluginModule>& inModule) override WF_EXCLUDES(FactoryLock());
  // Drops every module reference, so each module whose last one this was gets its shut-down
  // selector while the factory still stands. The library's last shut-down calls it before it lets the
  // factory go: a plug-in that calls back during its shut-down then reaches a live factory.
  void ReleaseModules() WF_EXCLUDES(FactoryLock());
  virtual Kiln::InterfaceRef<ImporterFactory> GetSelfRef() { return Kiln::GetSelfRef(this); }
  virtual bool ImporterCanWriteMetaData(Kiln::SInt32 inFileType) WF_EXCLUDES(FactoryLock());

  // IImporterFactory
  void RegisterImporterModule(const Kiln::InterfaceRef<IMediaModule>& inModule) override WF_EXCLUDES(FactoryLock());
  void GetModulesForPath(MediaModuleList& ioModules, const UTF16String& inPath) override WF_EXCLUDES(FactoryLock());
  void GetImporterModules(MediaModuleList& ioModules) override WF_EXCLUDES(FactoryLock());
  void GetSyntheticImporterModules(MediaModuleList& ioModules) override WF_EXCLUDES(FactoryLock());
  void GetStillModules(MediaModuleList& ioModules) override WF_EXCLUDES(FactoryLock());
  void GetAudioOnlyModules(MediaModuleList& ioModules) override WF_EXCLUDES(FactoryLock());
  void GetAudioVideoModules(MediaModuleList& ioModules) override WF_EXCLUDES(FactoryLock());
  void FindModuleForIDString(Kiln::InterfaceRef<IMediaModule>& outModule, const UTF16String& inNumber) override
      WF_EXCLUDES(FactoryLock());
  bool ImporterIsStill(Kiln::SInt32 inFileType) override WF_EXCLUDES(FactoryLock());
  bool ImporterIsStillForPath(const UTF16String& inPath) override WF_EXCLUDES(FactoryLock());
  bool ImporterIsSynthetic(const UTF16String& inNumber) override WF_EXCLUDES(FactoryLock());
  void StopPoolingImporters() override WF_EXCLUDES(FactoryLock());

  // The best module of a file type (also found with its bytes reversed); empty when none.
  Kiln::InterfaceRef<IMediaModule> FindImporterModule(Kiln::SInt32 inFileType) WF_EXCLUDES(FactoryLock());
  UTF16String FindExtensionFromFileType(Kiln::SInt32 inFileType) WF_EXCLUDES(FactoryLock());
  // Each "*.EXT" of a ';'-separated pattern list becomes the extension ".EXT" of the type.
  void AddExtensions(Kiln::SInt32 inFileType, const UTF16String& inPatterns) WF_EXCLUDES(FactoryLock());
  void AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                         const Kiln::InterfaceRef<IMediaModule>& inModule) WF_EXCLUDES(FactoryLock());
  bool IsPoolingOff() WF_EXCLUDES(FactoryLock());

  // Opening. Each open answers a result code and fills outMediaInfo; callers test the output, not only
  // the code: a success-class code such as 0x20070003 (a no-file plug-in made a file) comes with none.
  // Every importer an open makes gets the next unique id, the first 1.

  // Opens the path through CreateMediaInfoForPath; numbered stills ask for a still sequence.
  Kiln::SInt32 CreateMediaInfo(const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate,
                               const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                               const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, bool inNumberedStills,
                               bool& ioPoolFlag, Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                               CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1, bool inFlag2)
      WF_EXCLUDES(FactoryLock());
  Kiln::SInt32 CreateMediaInfoWithStillSequence(const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate,
                                                const zepmediatypes::FrameRate& inAudioRate,
                                                const FrameRect& inFrameRect,
                                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                boost::shared_ptr<CL::StillSequence> inStillSequence,
                                                bool& ioPoolFlag,
                                                Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                                CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1)
      WF_EXCLUDES(FactoryLock());
  // The pooled importer of the path when one matches the preferences, else the first module of the
  // extension, by priority, that opens it (0xA0070010 ends the search). Two threads opening one path
  // meet at its path lock, so the second finds the first one's importer in the pool. An extension no
  // module lists answers 0xA0070064 without touching the pool or the path lock.
  Kiln::SInt32 CreateMediaInfoForPath(const UTF16String& inPath, const zepmediatypes::FrameRate& inFrameRate,
                                      const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                      const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                      boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
                                      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                      CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1, bool inFlag2)
      WF_EXCLUDES(FactoryLock());
  // Opens through the given module, unpooled; the instance string is the file type in decimal.
  // 0x20070003 becomes 0xA0070068 with no output.
  Kiln::SInt32 CreateImporterFromModule(const Kiln::InterfaceRef<IMediaModule>& inModule,
                                        const UTF16String& inInstanceString, const UTF16String& inPath,
                                        const zepmediatypes::FrameRate& inFrameRate,
                                        const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                        const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                        CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                        Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo);
  // Opens, unpooled, through the first module whose match name begins with inMatchName (0xA0070064 when
  // none does); the instance string is the file type in decimal. Cancelled (0xA00F0007) and 0x20070003
  // come back unchanged with no output.
  Kiln::SInt32 CreateImporterFromInstanceString(const UTF16String& inMatchName, const UTF16String& inInstanceString,
                                                const zepmediatypes::FrameRate& inFrameRate,
                                                const zepmediatypes::FrameRate& inAudioRate,
                                                const FrameRect& inFrameRect,
                                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                                Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                                const UTF16String& inPath) WF_EXCLUDES(FactoryLock());

  // Still-sequence rate: the rate at which the last of the stills' timecodes lies (stills - 1) frames
  // after the first one's, tried in the order of the candidate table; false, and the output untouched,
  // when a still is missing, is not opened by the file importer, the last has no timecode or no rate
  // fits. The rates, rectangle and ratio only serve to open the two stills.
  bool DetectStillSequenceFrameRate(const UTF16String& inPath, Kiln::SInt32 inNumberOfStills,
                                    const zepmediatypes::FrameRate& inFrameRate,
                                    const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                    const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                    zepmediatypes::FrameRate& outFrameRate) WF_EXCLUDES(FactoryLock());
  // Opens the still whose number lies inIndex above the path's as one file; the output is set only when
  // the file importer opened it. 0xA00F0001 when no such file exists.
  Kiln::SInt32 OpenNumberedStill(const UTF16String& inPath, Kiln::SInt32 inIndex,
                                 const zepmediatypes::FrameRate& inFrameRate,
                                 const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                 const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                 Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outFileImporter)
      WF_EXCLUDES(FactoryLock());
  // One timecode per candidate row: time zero at the row's rate and display, advanced by the fields.
  static std::vector<Kiln::Timecode> BuildCandidateTimecodes(Kiln::SInt32 inHours, Kiln::SInt32 inMinutes,
                                                             Kiln::SInt32 inSeconds, Kiln::SInt32 inFrames);
  static Kiln::Timecode MakeTimecodeFromHMSF(Kiln::SInt32 inHours, Kiln::SInt32 inMinutes, Kiln::SInt32 inSeconds,
                                             Kiln::SInt32 inFrames, const zepmediatypes::FrameRate& inRate,
                                             zepmediatypes::TimeDisplay inDisplay);

  // Whether the medium has a video stream whose frame rate is the rate.
  static bool VideoFrameRateMatches(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMediaInfo,
                                    const zepmediatypes::FrameRate& inRate);

 private:
  // The one global lock of the factory: re-entrant, and it outlives every instance of the singleton.
  static Kiln::CriticalSection& FactoryLock();

  // Appends each module that has a format whose file type the server's question answers true for, once.
  void AppendModulesWithFileType(MediaModuleList& ioModules, bool (FileTypeServer::*inQuestion)(Kiln::SInt32) const,
                                 const char* inOperation) WF_EXCLUDES(FactoryLock());
  void AddExtensionsLocked(Kiln::SInt32 inFileType, const UTF16String& inPatterns) WF_REQUIRES(FactoryLock());
  // Gives the output, when it is an importer, the next unique id.
  void AssignUniqueID(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMediaInfo);

  std::atomic<Kiln::UInt32> mUniqueIDCounter{0};

  MediaModuleList mModules WF_GUARDED_BY(FactoryLock());  // in order of registration; never shrinks
  // Never null.
  std::unique_ptr<FileTypeServer> mFileTypeServer WF_GUARDED_BY(FactoryLock()) = std::make_unique<FileTypeServer>();
  bool mPoolingOff WF_GUARDED_BY(FactoryLock()) = false;
};

}  // namespace Ost

namespace Wrenfold {
// The one importer factory, made on first use.
void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory);
}  // namespace Wrenfold
