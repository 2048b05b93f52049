#pragma once
// Messages posted to stations. Each message class has a 32-bit ID derived from its type name.
#include <memory>
#include <string_view>
#include <typeinfo>

#include "kiln/Types.h"

namespace Kiln {

// Stable within a process (and across runs of the same build).
UInt32 HashMessageTypeNameToMessageID(std::string_view typeName);

class Message {
 public:
  virtual ~Message() = default;
  // A new message of the same class with the same ID and a copy of the payload.
  virtual std::unique_ptr<Message> Clone() const = 0;
  UInt32 GetMessageID() const { return mMessageID; }

 protected:
  explicit Message(UInt32 messageID) : mMessageID(messageID) {}
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;

 private:
  UInt32 mMessageID;
};

// Base of every message class: class Foo : public Kiln::MessageImpl<Foo> { payload };
template <class Derived>
class MessageImpl : public Message {
 public:
  // Computed on first use and kept.
  static UInt32 GetClassMessageID() {
    static const UInt32 sID = HashMessageTypeNameToMessageID(typeid(Derived).name());
    return sID;
  }
  // The message as Derived when its ID is Derived's, else null.
  static const Derived* FromMessage(const Message& message) {
    return message.GetMessageID() == GetClassMessageID() ? static_cast<const Derived*>(&message) : nullptr;
  }
  std::unique_ptr<Message> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }

 protected:
  MessageImpl() : Message(GetClassMessageID()) {}
};

}  // namespace Kiln
