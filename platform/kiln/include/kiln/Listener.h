#pragma once
// Something that receives the messages posted to the stations it is subscribed to.
#include "kiln/Message.h"

namespace Kiln {

class Listener {
 public:
  virtual ~Listener() = default;
  // Called by the station on the user-interface thread; hands the message to ReceiveMessage.
  virtual void DispatchMessage(const Message& message) { ReceiveMessage(message); }
  virtual void ReceiveMessage(const Message& message) = 0;
};

}  // namespace Kiln
