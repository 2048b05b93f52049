/*
 * Pairs two read-only interfaces with final classes that hold their values from construction on. A
 * caller passes a filled Values struct, or two compressor names, to the static Create and gets
 * back a reference to the interface, not to the concrete class. No setter exists, so a changed
 * value means a new object.
 */
#pragma once
// What the back end hands an importer when media were captured: the capture's logging values and the
// compressors that encoded it. Plain value objects behind the interfaces the importers read.
#include "kiln/KilnUnknown.h"
#include "zepcore/Strings.h"
#include "zepmediatypes/FrameRate.h"

namespace HW {

// Strings are returned by value, so a caller's result stays valid after the object is gone.
class ICaptureSettings : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6E3B1C52-0D47-4A8E-9F21-3C5B7A9D04E6}")

  virtual UTF16String GetTapeName() = 0;
  virtual UTF16String GetDescription() = 0;
  virtual UTF16String GetScene() = 0;
  virtual UTF16String GetShotName() = 0;
  virtual UTF16String GetLogComment() = 0;
  virtual zepmediatypes::FrameRate GetFrameRate() = 0;
  // Seconds since 1970 (UTC).
  virtual Kiln::SInt64 GetShotDate() = 0;
};

class ICompressorInfo : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{A3D94E17-58B2-4C60-8E3F-1B7C29D6E045}")

  virtual UTF16String GetVideoCompressorName() = 0;
  virtual UTF16String GetAudioCompressorName() = 0;
};

class CaptureSettings final : public ICaptureSettings {
  KILN_IMPLEMENT_UNKNOWN(ICaptureSettings)

 public:
  // Public so that callers can fill in just the fields they know. Strings left alone stay empty
  // and the shot date stays 0, the same value as a shot at the very start of 1970.
  struct Values {
    UTF16String mTapeName;
    UTF16String mDescription;
    UTF16String mScene;
    UTF16String mShotName;
    UTF16String mLogComment;
    zepmediatypes::FrameRate mFrameRate;
    Kiln::SInt64 mShotDate = 0;
  };

  static Kiln::InterfaceRef<ICaptureSettings> Create(const Values& inValues) {
    return Kiln::InterfaceRef<ICaptureSettings>(new CaptureSettings(inValues));
  }

  UTF16String GetTapeName() override { return mValues.mTapeName; }
  UTF16String GetDescription() override { return mValues.mDescription; }
  UTF16String GetScene() override { return mValues.mScene; }
  UTF16String GetShotName() override { return mValues.mShotName; }
  UTF16String GetLogComment() override { return mValues.mLogComment; }
  zepmediatypes::FrameRate GetFrameRate() override { return mValues.mFrameRate; }
  Kiln::SInt64 GetShotDate() override { return mValues.mShotDate; }

 private:
  // Copies the whole struct, so the caller can reuse or change its own afterwards without
  // affecting this object.
  explicit CaptureSettings(const Values& inValues) : mValues(inValues) {}
  // Private, so outside code can neither put an object on the stack nor delete one directly.
  ~CaptureSettings() = default;
  // Being const, it has no writer that the getters would need a lock against.
  const Values mValues;
};

class CompressorInfo final : public ICompressorInfo {
  KILN_IMPLEMENT_UNKNOWN(ICompressorInfo)

 public:
  // Both parameters have the same type, so swapped arguments still compile and would exchange the
  // two names: video comes first.
  static Kiln::InterfaceRef<ICompressorInfo> Create(const UTF16String& inVideo, const UTF16String& inAudio) {
    return Kiln::InterfaceRef<ICompressorInfo>(new CompressorInfo(inVideo, inAudio));
  }

  UTF16String GetVideoCompressorName() override { return mVideo; }
  UTF16String GetAudioCompressorName() override { return mAudio; }

 private:
  CompressorInfo(const UTF16String& inVideo, const UTF16String& inAudio) : mVideo(inVideo), mAudio(inAudio) {}
  ~CompressorInfo() = default;
  const UTF16String mVideo;
  const UTF16String mAudio;
};

}  // namespace HW
