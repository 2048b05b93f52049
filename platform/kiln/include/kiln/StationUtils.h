#pragma once
// Subscribing to stations and posting messages to them.
#include "kiln/ImmutableString.h"
#include "kiln/Listener.h"
#include "kiln/Message.h"

namespace Kiln {

class StationUtils {
 public:
  // 0xA00F0001 when the station is not registered or the listener is null; subscribing twice is once.
  static SInt32 AddListener(const ImmutableString& station, Listener* listener);
  // When this returns, the listener gets no further message from the station: a delivery to it that is
  // under way on the user-interface thread is waited for (unless this is that thread).
  static SInt32 RemoveListener(const ImmutableString& station, Listener* listener);
  // From any thread: a clone of the message goes to the station's listeners later, on the
  // user-interface thread, in posting order. The last argument is accepted for callers and does not
  // change delivery. A station that is not registered (or is disposed before delivery) drops the
  // message; the answer is then 0xA00F0001.
  static SInt32 PostMessageToUIThread(const ImmutableString& station, const Message& message,
                                      bool inOption = false);
  // Delivers what has been posted so far; on the user-interface thread only (elsewhere nothing happens).
  static size_t FlushPostedMessagesOnUIThread();
};

}  // namespace Kiln
