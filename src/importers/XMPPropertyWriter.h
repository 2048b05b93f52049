#pragma once
// Writing the file importer's XMP object by the rules that decide whether a value replaces what the
// object holds, keeping a log of every change made so the same changes can be made again on a newer
// packet of the file (one another program changed since it was read).
#include <string>
#include <vector>

#include "harrow/VideoSource.h"
#include "sonnet/AudioSource.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"

namespace Ost {

// One change made to an XMP object. A packet change replaces the whole object.
struct XMPEdit {
  enum class Kind { kText, kReal, kLocalizedText, kPacket };
  Kind mKind = Kind::kText;
  Xmp::Schema mSchema = Xmp::Schema::kDynamicMedia;
  std::string mPath;  // property name or "struct/prefix:field"
  std::string mText;
  double mReal = 0;
  Kiln::UInt64 mSequence = 0;
};

class XMPPropertyWriter {
 public:
  // Checks a value the object holds; true when it counts as absent.
  using AbsentTest = bool (*)(const std::string& inOld);

  // ioLog (may be null) receives every change; ioSequence numbers them.
  XMPPropertyWriter(TXMPMeta<std::string>& ioXMP, std::vector<XMPEdit>* ioLog, Kiln::UInt64* ioSequence);

  // New not empty and differing from old, and force given or the property absent. An absent test
  // lets a present value count as absent.
  bool WriteCore(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew, bool inForce,
                 AbsentTest inAbsent = nullptr);
  // New not empty and differing from old.
  bool WriteCapture(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew);
  bool WriteCaptureLocalized(Xmp::Schema inSchema, const std::string& inName, const std::string& inNew);
  // New differing from old; an empty new value replaces a non-empty old one.
  bool WriteTime(Xmp::Schema inSchema, const std::string& inPath, const std::string& inNew);
  // Unconditional.
  void Set(Xmp::Schema inSchema, const std::string& inPath, const std::string& inValue);
  void SetReal(Xmp::Schema inSchema, const std::string& inPath, double inValue);

  // The text of a property; absent is empty.
  std::string Get(Xmp::Schema inSchema, const std::string& inPath, bool* outExists = nullptr) const;
  // Whether anything was written through this writer.
  bool Wrote() const { return mWrote; }

  // Makes the logged changes again, in order, on another object.
  static void Replay(TXMPMeta<std::string>& ioXMP, const std::vector<XMPEdit>& inLog);
  static std::string FieldPath(Xmp::Schema inStructSchema, const char* inStructName, Xmp::Schema inFieldSchema,
                               const char* inFieldName);

 private:
  void Log(XMPEdit inEdit);

  TXMPMeta<std::string>& mXMP;
  std::vector<XMPEdit>* mLog;
  Kiln::UInt64* mSequence;
  bool mWrote = false;
};

// What the media say of their first video and audio stream, by the core rule; true when anything
// was written. The frame-size unit goes with a width or height written here.
bool WriteCoreVideoXMPProperties(XMPPropertyWriter& ioWriter, HW::Deprecated::IVideoSource& inVideo, bool inForce);
bool WriteCoreAudioXMPProperties(XMPPropertyWriter& ioWriter, SN::IAudioSource& inAudio, bool inForce);

// A seconds count since 1970 as an XMP date-time in UTC ("...Z").
std::string FormatXMPDateTimeUTC(Kiln::SInt64 inSeconds);
// A local date (seconds since 1970) plus a time of day that may run past midnight, as one local
// date-time with the local offset.
std::string FormatXMPLocalDateTime(Kiln::SInt64 inDate, Kiln::SInt64 inSecondsOfDay);

}  // namespace Ost
