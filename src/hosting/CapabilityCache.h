#pragma once
// The capability cache of an importer module: what its plug-in reported at a cacheable start, kept
// under the module's registry key so that a later run knows the plug-in without loading it.
#include <optional>
#include <vector>

#include "hosting/FileDesc.h"
#include "kiln/Types.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Kiln {
class RegistryKey;
}

namespace Ost {

// One format of the cached file-type text: the description and the file type its cross reference is
// registered under (the text repeats the type; the two may differ in a damaged text).
struct CachedFileType {
  FileDesc mDesc;
  Kiln::SInt32 mCrossReferenceType = 0;

  friend bool operator==(const CachedFileType&, const CachedFileType&) = default;
};

// The capability cache of one module under its registry key, written by Load and read by
// LoadFromCache. The entry, in the order it is written and read:
//   ImpDrawType                  the module's draw type
//   ImpCanAsync ... ImpAvoidAudioConform
//                                the capability flags and ImpPriority (ImpAddToMenu is written, never read)
//   ImpDesc0 ... ImpDesc<n-1>    the file-type text in its in-memory byte order, in pieces of kPieceSize
//                                bytes (only the last one shorter), then
//   ImpHasDescription = n        written after the pieces: an entry without it is incomplete
//   ImpAcceleratorHandler        may be missing
//   ImpCanCopy, ImpCanValidatePrefs
//   ImpSerializationCount        may be missing
// Both objects keep the first failure: every step after it does nothing, and Result() answers it.
class CapabilityCacheReader {
 public:
  // What the reader takes: no more pieces than kMaxPieces; a text line longer than kMaxLineLength
  // units is cut.
  static constexpr Kiln::UInt32 kMaxPieces = 4096;
  static constexpr size_t kPieceSize = 1024;
  static constexpr size_t kMaxLineLength = 511;

  explicit CapabilityCacheReader(const Kiln::RegistryKey& inKey) : mKey(inKey) {}

  Kiln::UInt32 ReadDrawType();
  // The flags as 0 or 1 and the priority into their fields; the field of ImpAddToMenu keeps its value.
  void ReadCapabilities(ksImportInfoRecord& ioRecord);
  // A count or a piece out of bounds is a damaged entry (zepcore::kResult_Failure).
  std::vector<CachedFileType> ReadFileTypes();
  // Empty when the value is missing or unreadable, which is no failure.
  std::optional<UTF16String> ReadAcceleratorHandler();
  void ReadClosingCapabilities(ksImportInfoRecord& ioRecord);
  // inDefault when the value is missing or unreadable, which is no failure.
  Kiln::UInt32 ReadSerializationCount(Kiln::UInt32 inDefault);

  bool Ok() const { return mResult >= 0; }
  Kiln::SInt32 Result() const { return mResult; }

  // The formats of a cached text in their order. Never fails: missing lines read as empty, and no
  // count in the text makes it read more than the text holds.
  static std::vector<CachedFileType> ParseFileTypes(const UTF16String& inText);

 private:
  // The value, or nothing once a read has failed (this one included).
  std::optional<Kiln::UInt32> ReadNumber(const UTF16String& inName);

  const Kiln::RegistryKey& mKey;
  Kiln::SInt32 mResult = 0;
};

class CapabilityCacheWriter {
 public:
  // In a headless run of the video-editing application nothing is written and every step succeeds.
  explicit CapabilityCacheWriter(Kiln::RegistryKey& ioKey);

  void WriteDrawType(Kiln::UInt32 inDrawType);
  void WriteCapabilities(const ksImportInfoRecord& inRecord);
  // The formats' text and its count. What the reader would refuse or cut is not stored (a text of
  // more pieces or with a longer line than it takes, or a handler name it would cut): the count is
  // deleted instead, so that no reader takes the entry, and the answer is false.
  bool WriteFileTypes(const std::vector<FileDesc>& inFormats, const UTF16String& inHandlerName);
  void WriteAcceleratorHandler(const UTF16String& inName);
  void WriteClosingCapabilities(const ksImportInfoRecord& inRecord);
  // With inCounted the stored count (ioCount when there is none) plus one becomes ioCount; ioCount is
  // written either way.
  void WriteSerializationCount(Kiln::UInt32& ioCount, bool inCounted);

  bool Ok() const { return mResult >= 0; }
  Kiln::SInt32 Result() const { return mResult; }

  // The lines of one format in the cached file-type text.
  static void AppendFileType(const FileDesc& inDesc, UTF16String& ioText);

 private:
  void WriteNumber(const UTF16String& inName, Kiln::UInt32 inValue);
  // Runs one write unless the key is not written or a write failed before.
  template <class Write>
  void Step(Write inWrite) {
    if (mWrites && mResult >= 0) mResult = inWrite();
  }

  Kiln::RegistryKey& mKey;
  const bool mWrites;
  Kiln::SInt32 mResult = 0;
};

}  // namespace Ost
