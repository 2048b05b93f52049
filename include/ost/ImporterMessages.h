#pragma once
// Messages an importer receives on its own station.
#include <utility>

#include "kiln/Message.h"
#include "zepcore/Strings.h"

namespace Ost {

// Indexing produced new information: the importer refreshes itself on an IO-bound thread.
class IndexingRefreshMessage : public Kiln::MessageImpl<IndexingRefreshMessage> {
 public:
  Kiln::UInt8 mPayload = 0;
};

// Posted by the host to have the importer refresh itself at once, on the delivering thread.
class RefreshMediaMessage : public Kiln::MessageImpl<RefreshMediaMessage> {};

// --- indexing: posted to "Ost.Station.ConformedAudio" while deferred processing runs on a clone ---
inline constexpr const char* kIndexingStationName = "Ost.Station.ConformedAudio";

// The name is the title of the clone's first instance.
class IndexingStarted : public Kiln::MessageImpl<IndexingStarted> {
 public:
  explicit IndexingStarted(UTF16String inName = {}) : mName(std::move(inName)) {}
  UTF16String mName;
};

class IndexingProgress : public Kiln::MessageImpl<IndexingProgress> {
 public:
  explicit IndexingProgress(UTF16String inName = {}, float inProgress = 0.0f)
      : mName(std::move(inName)), mProgress(inProgress) {}
  UTF16String mName;
  float mProgress;
};

class IndexingFinished : public Kiln::MessageImpl<IndexingFinished> {
 public:
  explicit IndexingFinished(UTF16String inName = {}) : mName(std::move(inName)) {}
  UTF16String mName;
};

class IndexingFailed : public Kiln::MessageImpl<IndexingFailed> {
 public:
  explicit IndexingFailed(UTF16String inName = {}, Kiln::SInt32 inResult = 0)
      : mName(std::move(inName)), mResult(inResult) {}
  UTF16String mName;
  Kiln::SInt32 mResult;
};
// --- end of indexing ---

}  // namespace Ost
