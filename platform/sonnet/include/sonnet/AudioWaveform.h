#pragma once
// Display waveforms: the buffers that carry points, the waveform and generator interfaces that audio
// sources implement, the gate a caller waits on, and the two waveform messages.
#include <cstdint>
#include <vector>

#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "kiln/Message.h"
#include "zepmediatypes/TickTime.h"

namespace SN {

// Waveform results.
inline constexpr Kiln::SInt32 kWaveform_Aborted = static_cast<Kiln::SInt32>(0xA0070001u);
inline constexpr Kiln::SInt32 kWaveform_NoSource = static_cast<Kiln::SInt32>(0xA0070002u);
inline constexpr Kiln::SInt32 kWaveform_PeaksPending = static_cast<Kiln::SInt32>(0xA0070003u);
inline constexpr Kiln::SInt32 kWaveform_SamplesPending = static_cast<Kiln::SInt32>(0xA0070004u);
inline constexpr Kiln::SInt32 kWaveform_NotCached = static_cast<Kiln::SInt32>(0xA0070005u);

// Points per channel: each u32 holds the maximum (low half) and minimum (high half) as i16.
class IAudioWaveformBuffer : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{C3A1F6D2-8B4E-4E71-A0D9-5F2B7C8E1A43}")

  // Where update messages for this buffer go.
  virtual Kiln::ImmutableString GetStationName() = 0;
  // Unique among the buffers of the process.
  virtual Kiln::UInt32 GetIdentifier() = 0;
  // Bytes per point of all channels, halved: the size factor x point count x 2 is the buffer's size.
  virtual Kiln::SInt32 GetSizeFactor() = 0;
  // Points per channel vector (of the first; 0 without vectors).
  virtual Kiln::UInt64 GetPointCount() = 0;
  virtual Kiln::UInt32 GetFilledCount() = 0;
  virtual std::vector<std::vector<Kiln::UInt32>>& GetChannelPoints() = 0;
  // Set on blocks with at least one sample per point.
  virtual bool GetSummaryMark() = 0;
  virtual bool GetPendingMark() = 0;
  // True: a request for this buffer queues nothing more.
  virtual bool IsEarlyOut() = 0;
  // Set when the source is still being rendered.
  virtual void SetPendingMark(bool inPending) = 0;
  virtual void SetSummaryMark(bool inSummary) = 0;
  // False once its owner gave it up: generation for it stops.
  virtual bool IsStillWanted() = 0;
  virtual void SetFilledCount(Kiln::UInt32 inFilled) = 0;
  // Handed over unchanged by the generator that made the buffer.
  virtual void SetGeneratorSetting(Kiln::UInt64 inSetting) = 0;

  // The owner's side.
  virtual Kiln::UInt64 GetGeneratorSetting() = 0;
  virtual void SetStationName(const Kiln::ImmutableString& inStation) = 0;
  virtual void SetEarlyOut(bool inEarlyOut) = 0;
  virtual void SetStillWanted(bool inWanted) = 0;
};

// What a request opens when it is finished with, whatever the outcome.
class IAudioWaveformWaitableGateHolder : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{9E5B2C71-4A3D-4F86-B1E0-7D6C2A9F3B58}")
  virtual void Open() = 0;
  virtual bool IsOpen() = 0;
  // False when the time-out passes first.
  virtual bool Wait(Kiln::UInt32 inTimeoutMs) = 0;
};
Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder> CreateAudioWaveformWaitableGateHolder();

class IAudioWaveform : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{4A17E2F8-FA42-4E22-AB65-A975162F60CF}")
  virtual void SetSpeed(double inSpeed) = 0;
  virtual void SetSingleChannel(Kiln::SInt32 inSingleChannel) = 0;
  virtual Kiln::InterfaceRef<IAudioWaveform> GetSelfRef() = 0;
};

class IAudioWaveformGenerator : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{17EBC539-D1A4-4AB5-A214-1627638633CA}")
  virtual Kiln::InterfaceRef<IAudioWaveformBuffer> CreateWaveformBuffer(Kiln::UInt64 inPointCount,
                                                                          Kiln::UInt64 inSetting) = 0;
  virtual void RequestWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                               const Kiln::InterfaceRef<IAudioWaveformBuffer>& inBuffer) = 0;
  virtual void RequestWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                               const Kiln::InterfaceRef<IAudioWaveformBuffer>& inBuffer,
                               const Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder>& inGate) = 0;
  virtual Kiln::SInt32 GenerateWaveform(zepmediatypes::TickTime inStart, zepmediatypes::TickTime inEnd,
                                        Kiln::UInt64 inPointCount, const Kiln::InterfaceRef<IAudioWaveformBuffer>& ioBuffer,
                                        bool inCacheOnly,
                                        const Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder>& inGate,
                                        zepmediatypes::TickTime& outRetryTime) = 0;
  virtual void ReleaseSources() = 0;
};

// Posted to a source's station when its waveform data changed (peaks finished, for example).
class AudioWaveformChangedMessage : public Kiln::MessageImpl<AudioWaveformChangedMessage> {
 public:
  explicit AudioWaveformChangedMessage(Kiln::UInt64 inValue = 0) : mValue(inValue) {}
  Kiln::UInt64 GetValue() const { return mValue; }

 private:
  Kiln::UInt64 mValue;
};

// Posted to a buffer's station when points arrived; carries the buffer's identifier.
class AudioWaveformUpdate : public Kiln::MessageImpl<AudioWaveformUpdate> {
 public:
  explicit AudioWaveformUpdate(Kiln::UInt32 inIdentifier = 0) : mIdentifier(inIdentifier) {}
  Kiln::UInt32 GetIdentifier() const { return mIdentifier; }

 private:
  Kiln::UInt32 mIdentifier;
};

}  // namespace SN
