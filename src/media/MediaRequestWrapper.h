#pragma once
// The registration of one module request of an internal stream or source: a counted reference to it,
// so the module's answer finds it alive however late it comes, and the tag of the request it answers.
// Identity gives the wrapper's implementation id (KILN_INTERFACE_ID).
#include "kiln/KilnUnknown.h"
#include "media/AsyncOperationManager.h"
#include "media/ModuleCallbackGuard.h"

namespace Wrenfold {

template <class Target, class Identity>
class MediaRequestWrapper final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown, MediaRequestWrapper)

 public:
  static const zepcore::utility::Guid& GetInterfaceID() { return Identity::GetInterfaceID(); }

  static Kiln::InterfaceRef<Kiln::KilnUnknown> Create(const Kiln::InterfaceRef<Target>& inTarget, Kiln::UInt64 inTag) {
    auto* wrapper = new MediaRequestWrapper;
    wrapper->mTarget = inTarget;
    wrapper->mTag = inTag;
    return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<Kiln::KilnUnknown*>(wrapper));
  }

  // For a C completion: takes the registration of the context and, when it is such a wrapper, hands
  // its target and tag to inHandler; nothing the host throws gets out.
  template <class Handler>
  static void Deliver(uint64_t inContext, Handler&& inHandler) noexcept {
    CatchAllForModule([&] {
      DeliverOperationCompletion<MediaRequestWrapper>(static_cast<Kiln::SInt64>(inContext),
                                                      [&](MediaRequestWrapper& inWrapper) {
                                                        inHandler(*inWrapper.mTarget, inWrapper.mTag);
                                                      });
    });
  }

  Kiln::InterfaceRef<Target> mTarget;
  Kiln::UInt64 mTag = 0;
};

}  // namespace Wrenfold
