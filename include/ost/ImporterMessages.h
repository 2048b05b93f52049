#pragma once
// Messages an importer receives on its own station.
#include "kiln/Message.h"

namespace Ost {

// Indexing produced new information: the importer refreshes itself on an IO-bound thread.
class IndexingRefreshMessage : public Kiln::MessageImpl<IndexingRefreshMessage> {};

// Posted by the host to have the importer refresh itself at once, on the delivering thread.
class RefreshMediaMessage : public Kiln::MessageImpl<RefreshMediaMessage> {};

}  // namespace Ost
