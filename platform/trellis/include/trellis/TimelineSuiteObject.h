#pragma once
// What a plug-in may ask about the timeline from which its settings dialog was opened: the object the
// timeline ID of the get-prefs call leads to.
#include "harrow/ISequence.h"
#include "kiln/WeakReference.h"

namespace Ost {

class TimelineSuiteObject final : public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(Kiln::IWeakReferenceCapable, TimelineSuiteObject)

 public:
  KILN_INTERFACE_ID("{C2E86F1D-4B7A-4A35-9E0C-58D1F6A3B724}")

  static Kiln::InterfaceRef<TimelineSuiteObject> Create();

  void SetSequence(Kiln::InterfaceRef<HW::ISequence> inSequence) { mSequence = std::move(inSequence); }
  Kiln::InterfaceRef<HW::ISequence> GetSequence() const { return mSequence; }
  // Who opened the dialog (7: an importer's settings).
  void SetCallingContext(Kiln::SInt32 inContext) { mCallingContext = inContext; }
  Kiln::SInt32 GetCallingContext() const { return mCallingContext; }
  void SetImporterTrackIndex(Kiln::UInt64 inIndex) { mImporterTrackIndex = inIndex; }
  Kiln::UInt64 GetImporterTrackIndex() const { return mImporterTrackIndex; }

 private:
  TimelineSuiteObject() = default;

  Kiln::InterfaceRef<HW::ISequence> mSequence;
  Kiln::SInt32 mCallingContext = 0;
  Kiln::UInt64 mImporterTrackIndex = 0;
};

}  // namespace Ost
