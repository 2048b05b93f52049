/*
 * Values reach the XMP object through one writer, which compares each new value with the one held
 * and by the rule of the called method either skips it or sets it. Each change made goes through
 * Log, so the optional log holds the changes in the order they were made and Replay can apply them
 * to another object without deciding anything again. The two WriteCore...XMPProperties functions
 * feed the writer with values taken from a video or audio source, turned into text first. The date
 * functions at the end only format text and touch no writer.
 */
#include "importers/XMPPropertyWriter.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "audio/SyntheticAudioSource.h"
#include "importers/MetadataValueTables.h"
#include "xmp/XMPDateTime.h"

namespace Ost {
namespace {

// False for empty text, so an existing but empty sample rate counts as absent in the core rule.
bool AllDigits(const std::string& inText) {
  if (inText.empty()) return false;
  for (const char c : inText)
    if (c < '0' || c > '9') return false;
  return true;
}

// This and the three tests below first ask whether the tables are there. Without them no value
// counts as legacy, and an existing one is then replaced only by force.
bool IsLegacyFieldOrder(const std::string& inOld) {
  return FileImporterMetadata::HasMetadataTables() && FileImporterMetadata::IsLegacyFieldOrderValue(inOld);
}
bool IsLegacyAlphaMode(const std::string& inOld) {
  return FileImporterMetadata::HasMetadataTables() && FileImporterMetadata::IsLegacyAlphaModeValue(inOld);
}
bool IsLegacySampleType(const std::string& inOld) {
  return FileImporterMetadata::HasMetadataTables() && FileImporterMetadata::IsLegacySampleTypeValue(inOld);
}
bool IsLegacyChannelType(const std::string& inOld) {
  return FileImporterMetadata::HasMetadataTables() && FileImporterMetadata::IsLegacyChannelTypeValue(inOld);
}
// A rate someone wrote as "48000.0" is no sample count.
bool IsNotASampleCount(const std::string& inOld) { return !AllDigits(inOld); }

std::string UTF8(const UTF16String& inText) { return zepcore::UTF16ToUTF8(inText); }

const char* URI(Xmp::Schema inSchema) { return Xmp::SchemaURI(inSchema); }

}  // namespace

XMPPropertyWriter::XMPPropertyWriter(TXMPMeta<std::string>& ioXMP, std::vector<XMPEdit>* ioLog,
                                     Kiln::UInt64* ioSequence)
    : mXMP(ioXMP), mLog(ioLog), mSequence(ioSequence) {}

// The result serves as inPath for Get, Set and WriteCore just as a plain property name does, and
// is logged in that form.
std::string XMPPropertyWriter::FieldPath(Xmp::Schema inStructSchema, const char* inStructName,
                                         Xmp::Schema inFieldSchema, const char* inFieldName) {
  return TXMPMeta<std::string>::ComposeStructFieldPath(URI(inStructSchema), inStructName, URI(inFieldSchema),
                                                       inFieldName);
}

std::string XMPPropertyWriter::Get(Xmp::Schema inSchema, const std::string& inPath, bool* outExists) const {
  std::string value;
  const bool exists = mXMP.GetProperty(URI(inSchema), inPath.c_str(), &value);
  if (outExists) *outExists = exists;
  return exists ? value : std::string();
}

// The wrote flag is set even without a log. The counter belongs to the caller and is raised before
// use, so a counter at 7 gives this edit 8; without a log it stays as it is, and without a counter
// edits carry 0.
void XMPPropertyWriter::Log(XMPEdit inEdit) {
  mWrote = true;
  if (!mLog) return;
  inEdit.mSequence = mSequence ? ++*mSequence : 0;
  mLog->push_back(std::move(inEdit));
}

// The object is changed before the edit is logged, so a SetProperty that throws leaves no entry
// for Replay to repeat.
void XMPPropertyWriter::Set(Xmp::Schema inSchema, const std::string& inPath, const std::string& inValue) {
  mXMP.SetProperty(URI(inSchema), inPath.c_str(), inValue.c_str());
  Log(XMPEdit{XMPEdit::Kind::kText, inSchema, inPath, inValue});
}

void XMPPropertyWriter::SetReal(Xmp::Schema inSchema, const std::string& inPath, double inValue) {
  mXMP.SetProperty_Float(URI(inSchema), inPath.c_str(), inValue);
  // The number is kept as a double, not as text, so Replay can pass the same value to
  // SetProperty_Float.
  Log(XMPEdit{XMPEdit::Kind::kReal, inSchema, inPath, std::string(), inValue});
}

bool XMPPropertyWriter::WriteCore(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew,
                                  bool inForce, AbsentTest inAbsent) {
  bool exists = false;
  const std::string old = Get(inSchema, inPath, &exists);
  // Only the existence is overruled; the old text still takes part in the comparison below.
  // Unforced, with new "48000" and the sample-count test, an old "48000.0" is replaced while an
  // old "44100" stays.
  if (exists && inAbsent && inAbsent(old)) exists = false;
  if (inNew.empty() || inNew == old || (exists && !inForce)) return false;
  Set(inSchema, inPath, inNew);
  return true;
}

bool XMPPropertyWriter::WriteCapture(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew) {
  // An absent property reads as empty and the new value is not empty here, so absence always
  // counts as a difference.
  if (inNew.empty() || inNew == Get(inSchema, inPath)) return false;
  Set(inSchema, inPath, inNew);
  return true;
}

bool XMPPropertyWriter::WriteCaptureLocalized(Xmp::Schema inSchema, const std::string& inName,
                                              const std::string& inNew) {
  std::string language;
  std::string old;
  // A failed lookup must leave the old text empty, so that the comparison below sees any new text
  // as different.
  if (!mXMP.GetLocalizedText(URI(inSchema), inName.c_str(), "", "x-default", &language, &old)) old.clear();
  if (inNew.empty() || inNew == old) return false;
  mXMP.SetLocalizedText(URI(inSchema), inName.c_str(), "", "x-default", inNew.c_str());
  Log(XMPEdit{XMPEdit::Kind::kLocalizedText, inSchema, inName, inNew});
  return true;
}

bool XMPPropertyWriter::WriteTime(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew) {
  // Absent and empty both read as empty text, so an empty new value never creates the property.
  if (inNew == Get(inSchema, inPath)) return false;
  Set(inSchema, inPath, inNew);
  return true;
}

// Works on the object directly, past the rules and the log: the decisions were made when the edits
// were logged. Order matters, since a later edit of the same path wins and a packet edit discards
// what came before it.
void XMPPropertyWriter::Replay(TXMPMeta<std::string>& ioXMP, const std::vector<XMPEdit>& inLog) {
  for (const XMPEdit& edit : inLog) {
    const char* ns = URI(edit.mSchema);
    switch (edit.mKind) {
      case XMPEdit::Kind::kText:
        ioXMP.SetProperty(ns, edit.mPath.c_str(), edit.mText.c_str());
        break;
      case XMPEdit::Kind::kReal:
        ioXMP.SetProperty_Float(ns, edit.mPath.c_str(), edit.mReal);
        break;
      case XMPEdit::Kind::kLocalizedText:
        ioXMP.SetLocalizedText(ns, edit.mPath.c_str(), "", "x-default", edit.mText.c_str());
        break;
      case XMPEdit::Kind::kPacket:
        ioXMP.ParseFromBuffer(edit.mText.data(), edit.mText.size());
        break;
    }
  }
}

bool WriteCoreVideoXMPProperties(XMPPropertyWriter& ioWriter, HW::Deprecated::IVideoSource& inVideo, bool inForce) {
  using FI = FileImporterMetadata;
  constexpr Xmp::Schema kDM = Xmp::Schema::kDynamicMedia;
  constexpr Xmp::Schema kDim = Xmp::Schema::kDimensions;
  bool wrote = false;
  const HW::FrameRect rect = inVideo.GetFrameRect();
  // Both are written whatever the first answers; the unit goes with either.
  const bool widthWritten =
      ioWriter.WriteCore(kDM, XMPPropertyWriter::FieldPath(kDM, FI::kVideoFrameSize, kDim, "w"),
                         UTF8(LongToUTF16(static_cast<long>(rect.mRight) - rect.mLeft)), inForce);
  const bool heightWritten =
      ioWriter.WriteCore(kDM, XMPPropertyWriter::FieldPath(kDM, FI::kVideoFrameSize, kDim, "h"),
                         UTF8(LongToUTF16(static_cast<long>(rect.mBottom) - rect.mTop)), inForce);
  if (widthWritten || heightWritten) {
    // Set without a comparison, so a unit already there is overwritten too. When neither width nor
    // height was written, the unit is left alone.
    ioWriter.Set(kDM, XMPPropertyWriter::FieldPath(kDM, FI::kVideoFrameSize, kDim, "unit"), "pixel");
    wrote = true;
  }
  if (!inVideo.IsPixelAspectRatioUncertain()) {
    const zepmediatypes::PixelAspectRatio ratio = inVideo.GetPixelAspectRatio();
    const std::string text =
        UTF8(UnsignedLongToUTF16(ratio.GetNumerator())) + "/" + UTF8(UnsignedLongToUTF16(ratio.GetDenominator()));
    // The |= evaluates its right side even when wrote is already true; a || here would skip the
    // remaining properties after the first one written.
    wrote |= ioWriter.WriteCore(kDM, FI::kPixelAspectRatio, text, inForce);
  }
  if (!inVideo.IsFieldTypeUncertain())
    wrote |= ioWriter.WriteCore(kDM, FI::kVideoFieldOrder, UTF8(FI::FieldOrderToXMP(inVideo.GetFieldType())), inForce,
                                IsLegacyFieldOrder);
  if (!inVideo.IsAlphaInfoUncertain())
    wrote |= ioWriter.WriteCore(kDM, FI::kVideoAlphaMode, UTF8(FI::AlphaModeToXMP(inVideo.GetAlphaType())), inForce,
                                IsLegacyAlphaMode);
  // A cadence of zero is treated like no pulldown, and an existing value then stays even when
  // force is given.
  if (inVideo.HasPulldown() && inVideo.GetPulldownCadence() != 0)
    wrote |= ioWriter.WriteCore(kDM, FI::kPullDown, UTF8(FI::PulldownToXMP(inVideo.GetPulldownCadence())), inForce);
  return wrote;
}

bool WriteCoreAudioXMPProperties(XMPPropertyWriter& ioWriter, SN::IAudioSource& inAudio, bool inForce) {
  using FI = FileImporterMetadata;
  constexpr Xmp::Schema kDM = Xmp::Schema::kDynamicMedia;
  // The cast drops any fraction, so a rate of 47952.9 would be written as "47952", a form that
  // IsNotASampleCount accepts as a real count later.
  const int rate = static_cast<int>(inAudio.GetFrameRate().GetValue());
  bool wrote = ioWriter.WriteCore(kDM, FI::kAudioSampleRate, IntToString(rate), inForce, IsNotASampleCount);
  wrote |= ioWriter.WriteCore(kDM, FI::kAudioSampleType,
                              UTF8(FI::SampleTypeToXMP(static_cast<int>(inAudio.GetSampleType()))), inForce,
                              IsLegacySampleType);
  // The channel type goes through its channel count, and the XMP name is chosen from that count.
  const Kiln::UInt32 channels = GetChannelCountForChannelType(static_cast<Kiln::SInt32>(inAudio.GetChannelType()));
  wrote |= ioWriter.WriteCore(kDM, FI::kAudioChannelType, UTF8(FI::AudioChannelTypeToXMP(static_cast<int>(channels))),
                              inForce, IsLegacyChannelType);
  return wrote;
}

std::string FormatXMPDateTimeUTC(Kiln::SInt64 inSeconds) {
  const time_t seconds = static_cast<time_t>(inSeconds);
  tm fields{};
  gmtime_r(&seconds, &fields);
  // The zero is the offset from UTC in minutes.
  XMP_DateTime date = Xmp::DateFromCalendar(fields, 0);
  date.hasDate = date.hasTime = date.hasTimeZone = true;
  return Xmp::ConvertFromDate(date);
}

std::string FormatXMPLocalDateTime(Kiln::SInt64 inDate, Kiln::SInt64 inSecondsOfDay) {
  const time_t day = static_cast<time_t>(inDate);
  tm fields{};
  localtime_r(&day, &fields);
  // The time of day counts from the local midnight of the date; mktime carries what runs past a day.
  fields.tm_hour = 0;
  fields.tm_min = 0;
  // tm_sec is an int, so the count is capped at its maximum, and a negative one becomes midnight.
  // With 90000 seconds, mktime carries 25 hours over to 01:00 on the next day.
  fields.tm_sec = static_cast<int>(std::clamp<Kiln::SInt64>(inSecondsOfDay, 0, std::numeric_limits<int>::max()));
  // Lets mktime work out whether daylight saving applies, instead of keeping the flag found for
  // the hour inDate fell on.
  fields.tm_isdst = -1;
  const time_t instant = mktime(&fields);
  tm local{};
  // Broken down again from the final instant, so the offset is the one in force then, even if the
  // clocks changed since inDate. tm_gmtoff is in seconds: 3600 becomes 60 minutes.
  localtime_r(&instant, &local);
  XMP_DateTime date = Xmp::DateFromCalendar(local, local.tm_gmtoff / 60);
  date.hasDate = date.hasTime = date.hasTimeZone = true;
  return Xmp::ConvertFromDate(date);
}

}  // namespace Ost
