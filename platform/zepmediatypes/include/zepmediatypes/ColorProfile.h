#pragma once
// A colour profile: its UTF-8 name and its bytes, shared between copies. The empty profile has
// neither.
#include <cstdint>
#include <memory>
#include <vector>

#include "zepcore/Strings.h"

namespace zepmediatypes {

class ColorProfile {
 public:
  ColorProfile() = default;
  ColorProfile(UTF8String inName, std::vector<std::uint8_t> inData)
      : mName(std::move(inName)),
        mData(inData.empty() ? nullptr : std::make_shared<const std::vector<std::uint8_t>>(std::move(inData))) {}

  const UTF8String& GetName() const { return mName; }
  const std::uint8_t* GetData() const { return mData ? mData->data() : nullptr; }
  std::size_t GetSize() const { return mData ? mData->size() : 0; }

  friend bool operator==(const ColorProfile& a, const ColorProfile& b) {
    if (a.mName != b.mName || a.GetSize() != b.GetSize()) return false;
    return a.GetSize() == 0 || *a.mData == *b.mData;
  }

 private:
  UTF8String mName;
  std::shared_ptr<const std::vector<std::uint8_t>> mData;
};

}  // namespace zepmediatypes
