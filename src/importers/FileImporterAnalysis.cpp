// The file importer's analysis lines: the base's for its streams and path, then the application that
// created the file and the project it belongs to, when the file's XMP names them.
#include "importers/CreatorAtom.h"
#include "importers/FileImporter.h"
#include "zepcore/Localizer.h"

namespace Ost {
namespace {

const UTF16String& CreatorLabel() {
  static const UTF16String text =
      zepcore::config::Localizer::Localize(u"$$$/Halvard/Ostrum/Importer/AnlyCreator=Created with: ");
  return text;
}

const UTF16String& ProjectLabel() {
  static const UTF16String text =
      zepcore::config::Localizer::Localize(u"$$$/Halvard/Ostrum/Importer/AnlyProjectLink=Project: ");
  return text;
}

}  // namespace

void FileImporter::ReadDefaultAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                                       const zepmediatypes::FrameRate& inProjectAudioRate,
                                       std::vector<UTF16String>& outLines, bool inShowSecondPixelAspectRatio,
                                       const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                                       zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                       zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown) {
  Importer::ReadDefaultAnalysis(inPrefs, inGroupIndex, inUnused, inProjectAudioRate, outLines,
                                inShowSecondPixelAspectRatio, inSecondPixelAspectRatio, 0, GetInstanceString(),
                                inVideoTimeDisplay, inAudioTimeDisplay, inPulldown);
  UTF16String creator;
  UTF16String project;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadDefaultAnalysis");
    EnsureXMPRead();
    mXMPSession.Inspect([&](const TXMPMeta<std::string>& inXMP) {
      // The readers take the object by the XMPMetaRef every creator-atom call uses; they only read.
      const XMPMetaRef xmp = const_cast<TXMPMeta<std::string>*>(&inXMP);
      creator = GetEmbeddedCreatorName(xmp);
      if (!creator.empty()) project = GetEmbeddedProjectPath(xmp);
    });
  }
  if (creator.empty()) return;
  outLines.emplace_back();
  outLines.push_back(CreatorLabel() + creator);
  if (!project.empty()) outLines.push_back(ProjectLabel() + project);
}

}  // namespace Ost
