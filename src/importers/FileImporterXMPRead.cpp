// The file importer's XMP: loading it from the file's packet and what the importer derives from it
// (pixel aspect ratio, field order, preview flag, identifiers, time info, logging texts).
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/rational.hpp>

#include "calder/MediaTypes.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "importers/XMPDates.h"
#include "kiln/Timecode.h"
#include "sonnet/AudioSource.h"
#include "trellis/SDKConversions.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/ResultCodes.h"
#include "zepmediatypes/RatioTime.h"

namespace Ost {
namespace {

using zepmediatypes::TickTime;
using zepmediatypes::kTime_Invalid;


// The host's answer to "may the metadata reader add missing identifiers to the file": a setting
// here, off unless set, so reading media never writes into it by itself.
bool MayAddMissingXMPIdentifiers() {
  return zepcore::debug::DebugDatabase::Instance().GetIntegerEntry("AddMissingXMPIdentifiers", 0) != 0;
}

const char* DynamicMedia() { return Xmp::SchemaURI(Xmp::Schema::kDynamicMedia); }

// Keeps a missing property apart from one that is there but empty. ReadXMPTimeInfo depends on
// this: an empty tape name overwrites the stored one, a missing one leaves it.
std::optional<std::string> Property(const TXMPMeta<std::string>& inXMP, const char* inSchema, const char* inName) {
  std::string value;
  if (!inXMP.GetProperty(inSchema, inName, &value)) return std::nullopt;
  return value;
}

// A decimal number at the start of the text (after blanks); 0 when there is none.
template <class T>
T ReadNumber(const TXMPMeta<std::string>& inXMP, const char* inSchema, const char* inName) {
  const std::optional<std::string> text = Property(inXMP, inSchema, inName);
  if (!text) return 0;
  std::istringstream stream(*text);
  T value = 0;
  // Text that does not start with a number, or whose number does not fit T, reads as 0. Callers
  // therefore treat 0 as not given.
  return stream >> value ? value : 0;
}

// Empty text is not a number, and neither is one with a sign or a point, such as 48000.0. The cast
// is needed because isdigit is undefined for negative char values.
bool AllDigits(const std::string& inText) {
  return !inText.empty() &&
         std::all_of(inText.begin(), inText.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// Reads in separate steps so that no lock is held longer than needed: the path is copied under the
// members' lock, the packet is loaded under the importer lock, the identifiers are worked out, and
// the results are stored together at the end.
void FileImporter::ReadXMPData() {
  UTF16String path;
  {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::CommitXMPToDisk");
    path = members->mNormalizedPath;
  }
  XMPSession::ReadFacts facts;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPData");
    facts = mXMPSession.Load(path, MayAddMissingXMPIdentifiers());
  }

  // Outside the importer lock: the identifiers take it again.
  zepcore::utility::Guid documentID;
  zepcore::utility::Guid contentStateID;
  ReadXMPStateID(documentID, contentStateID, facts.mSucceeded);

  Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::ReadXMPData");
  // After a failed load the earlier field type, aspect ratio and flags stay as they were. The
  // identifiers below are stored in either case.
  if (facts.mSucceeded) {
    members->mFormatSupportsXMPWrite = facts.mCanWrite;
    members->mFieldType = facts.mFieldType;
    members->mPixelAspectRatio = facts.mPixelAspectRatio;
    members->mPreviewRenderOriginalHadNoAlpha = facts.mPreviewRenderOriginalHadNoAlpha;
  }
  members->mDocumentID = documentID;
  members->mContentStateID = contentStateID;
}

// Fills the session from a saved record in place of a load from the file. The members that
// ReadXMPData derives are not touched here.
void FileImporter::AdoptSavedXMPRead(const UTF16String& inNormalizedPath, const XMPReadRecord& inRecord) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPData");
  mXMPSession.Adopt(inNormalizedPath, inRecord, MayAddMissingXMPIdentifiers());
}

// ReadXMPBinary and GetXMPCaptureProperties call this with the importer lock held, and ReadXMPData
// takes that lock again, so it has to allow re-entry by the same thread.
void FileImporter::EnsureXMPRead() {
  if (!mXMPSession.IsRead()) ReadXMPData();
}

// The XMP's times win; the plug-in's own record is asked only when the XMP has none.
Kiln::SInt32 FileImporter::ReadTimeInfo(const CL::BinaryData& inPrefs, const zepmediatypes::FrameRate& inRate,
                                        Kiln::UInt64 inFileIndex) {
  // Only the first file carries the start time; for later ones nothing is read.
  if (inFileIndex != 0) return zepcore::kResult_SuccessNoResult;
  if (ReadXMPTimeInfo()) return zepcore::kResult_SuccessNoResult;
  return ReadLegacyTimeInfo(inPrefs, inRate, 0);
}

bool FileImporter::ReadXMPTimeInfo() {
  // Invalid means not found, so a timecode of zero still counts as a time that was read.
  TickTime start = kTime_Invalid;
  TickTime alternate = kTime_Invalid;
  std::optional<std::string> tapeName;
  std::optional<std::string> alternateTapeName;
  std::optional<std::string> logComment;
  bool foundTime = false;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPTimeInfo");
    // The audio stream's rate, taken before the XMP's lock: the streams are the importer lock's.
    Kiln::SInt64 streamSampleRate = 0;
    if (GetStreamCount(CL::kMediaType_Audio) > 0) {
      Kiln::InterfaceRef<CL::ISource> source;
      GetStreams(source, CL::kMediaType_Audio, 0);
      if (const Kiln::InterfaceRef<SN::IAudioSource> audio(source); audio)
        streamSampleRate = static_cast<Kiln::SInt64>(audio->GetFrameRate().GetValue());
    }
    mXMPSession.Inspect([&](const TXMPMeta<std::string>& inXMP) {
      const char* dm = DynamicMedia();
      const Kiln::SInt32 scale = ReadNumber<Kiln::SInt32>(inXMP, dm, kStartTimeScale);
      const Kiln::SInt64 timeReference = ReadNumber<Kiln::SInt64>(inXMP, Xmp::SchemaURI(Xmp::Schema::kBWF), kTimeReference);
      const Kiln::SInt32 sampleSize = ReadNumber<Kiln::SInt32>(inXMP, dm, kStartTimeSampleSize);

      // The timecodes cannot be read without a rate, so both numbers must be there; the tape names
      // and log comment are read only then as well. A scale of 30000 and a sample size of 1001
      // mean 30000/1001 frames per second.
      if (scale != 0 && sampleSize != 0) {
        const zepmediatypes::FrameRate rate = ConvertTDBToFrameRate(TDB_TimeRecord{0, scale, sampleSize});
        // The parse records the text's drop-frame traits, which choose the timecode format.
        auto timeOf = [&](const std::string& inText) {
          zepmediatypes::TimeDisplay format = zepmediatypes::kTimeDisplay_Frames;
          // True means the text is a plain frame count. Otherwise the drop-frame flag is read back
          // from the members, where this very call has just put it, so the parse has to come
          // first.
          if (!ParseTimecodeString(inText, false)) {
            bool dropFrame = false;
            {
              Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetIsDropFrame");
              dropFrame = members->mDropFrame;
            }
            format = static_cast<zepmediatypes::TimeDisplay>(Importer::TimecodeFormatForFrameRate(rate, dropFrame));
          }
          return Kiln::Timecode::StringToTime(zepcore::UTF8ToUTF16(inText), rate, format);
        };
        std::string text;
        if (inXMP.GetStructField(dm, kStartTimecode, dm, kTimeValue, &text)) {
          start = timeOf(text);
          if (start != kTime_Invalid) foundTime = true;
        }
        if (inXMP.GetStructField(dm, kAltTimecode, dm, kTimeValue, &text)) {
          alternate = timeOf(text);
          if (alternate != kTime_Invalid) foundTime = true;
        }
        tapeName = Property(inXMP, dm, kTapeName);
        alternateTapeName = Property(inXMP, dm, kAltTapeName);
        logComment = Property(inXMP, dm, kLogComment);
      }

      // Broadcast Wave: the start is a count of samples since midnight.
      if (timeReference != 0) {
        // The rate written in the XMP goes before the stream's, but only if it is all digits and
        // not zero.
        Kiln::SInt64 sampleRate = streamSampleRate;
        if (const std::optional<std::string> rateText = Property(inXMP, dm, kAudioSampleRate);
            rateText && AllDigits(*rateText)) {
          if (const int written = ParseLong(*rateText); written != 0) sampleRate = written;
        }
        if (sampleRate > 0) {
          const zepmediatypes::FrameRate audioRate = zepmediatypes::FrameRate::CreateFromValue(static_cast<double>(sampleRate));
          // A rate outside 1000 to 192000 is not believed, and the sample count is then ignored.
          if (audioRate >= zepmediatypes::FrameRate::CreateFromValue(1000.0) &&
              audioRate <= zepmediatypes::kFrameRate_Audio192000) {
            // The exact fraction avoids rounding: 172800000 samples at 48000 per second are 3600
            // seconds, a start at one o'clock.
            const TickTime time =
                zepmediatypes::RatioTimeToTime(boost::rational<std::int64_t>(timeReference, sampleRate));
            const TickTime referenceStart =
                Kiln::Timecode(time, audioRate, zepmediatypes::kTimeDisplay_AudioSamplesTimecode).GetTime();
            // An alternate timecode of its own stays.
            if (alternate == kTime_Invalid || alternate == start) alternate = referenceStart;
            start = referenceStart;
            foundTime = true;
          }
        }
      }
    });
  }

  // Nothing is stored unless a time was found, not even tape names or the comment. The false
  // answer then sends ReadTimeInfo on to the plug-in's record.
  if (foundTime) {
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "FileImporter::ReadXMPTimeInfo");
    if (start != kTime_Invalid) members->mOrigTime = start;
    if (alternate != kTime_Invalid) {
      members->mAltTime = alternate;
      members->mUseAlternateStart = true;
    }
    if (tapeName) members->mOrigReel = zepcore::UTF8ToUTF16(*tapeName);
    if (alternateTapeName) members->mAltReel = zepcore::UTF8ToUTF16(*alternateTapeName);
    if (logComment) members->mLogComment = zepcore::UTF8ToUTF16(*logComment);
  }
  return foundTime;
}

// No exception leaves this method; whatever is thrown while reading or serializing becomes
// kResult_Failure.
Kiln::SInt32 FileImporter::ReadXMPBinary(CL::BinaryData& outPacket) {
  try {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPBinary");
    EnsureXMPRead();
    return mXMPSession.Serialize(outPacket);
  } catch (...) {
    return zepcore::kResult_Failure;
  }
}

// Texts and the shot date keep the caller's values when the XMP has nothing usable, so callers can
// pass in defaults. The result is the same success code even after an exception.
Kiln::SInt32 FileImporter::GetXMPCaptureProperties(UTF16String& outTapeName, UTF16String& outTitle,
                                                   UTF16String& outDescription, UTF16String& outScene,
                                                   UTF16String& outShotName, UTF16String& outLogComment,
                                                   UTF16String& outComment, UTF16String& outClient,
                                                   Kiln::SInt64& outShotDate, bool& outGood) {
  try {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::GetXMPCaptureProperties");
    EnsureXMPRead();
    mXMPSession.Inspect([&](const TXMPMeta<std::string>& inXMP) {
      const char* dm = DynamicMedia();
      const char* dc = Xmp::SchemaURI(Xmp::Schema::kDublinCore);
      // An empty property counts as missing here, so it cannot wipe out a default.
      auto take = [](const std::optional<std::string>& inText, UTF16String& ioOut) {
        if (inText && !inText->empty()) ioOut = zepcore::UTF8ToUTF16(*inText);
      };
      auto localized = [&](const char* inName) -> std::optional<std::string> {
        std::string language;
        std::string text;
        if (!inXMP.GetLocalizedText(dc, inName, "", "x-default", &language, &text)) return std::nullopt;
        return text;
      };
      take(Property(inXMP, dm, kTapeName), outTapeName);
      take(localized(kTitle), outTitle);
      take(localized(kDescription), outDescription);
      take(Property(inXMP, dm, kScene), outScene);
      take(Property(inXMP, dm, kShotName), outShotName);
      take(Property(inXMP, dm, kLogComment), outLogComment);
      take(Property(inXMP, dm, kComment), outComment);
      take(Property(inXMP, dm, kClient), outClient);
      XMP_DateTime shotDate;
      if (inXMP.GetProperty_Date(dm, kShotDate, &shotDate)) {
        Kiln::SInt64 seconds = 0;
        // A date that cannot be converted leaves outShotDate alone.
        if (XMPDateToSeconds(shotDate, seconds)) outShotDate = seconds;
      }
      // Unlike the texts, the good flag does not keep the caller's value: a missing property means
      // false.
      outGood = false;
      bool good = false;
      if (inXMP.GetProperty_Bool(dm, kGood, &good)) outGood = good;
    });
  } catch (...) {
    // What was read so far stays.
  }
  return zepcore::kResult_SuccessNoResult;
}

}  // namespace Ost
