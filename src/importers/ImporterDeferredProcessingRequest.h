#pragma once
// One queued request for deferred work on an importer, and the worker that runs it on the
// deferred-media-processing queue behind the process-wide gate.
#include <boost/shared_ptr.hpp>

#include "kiln/WeakReference.h"

namespace Ost {

struct ImporterDeferredProcessingRequest {
  // Does not keep the importer alive.
  Kiln::WeakReference<Kiln::KilnUnknown> mImporter;
  Kiln::UInt32 mIndex = 0;
};

namespace ImporterDeferredProcessing {

// Queues the worker for the request on the deferred-media-processing queue.
void QueueRequest(boost::shared_ptr<ImporterDeferredProcessingRequest> inRequest);
// The worker: marks a request running for shut-down to wait on; after shut-down, or when the importer
// is gone, it ends without touching the importer; otherwise it runs the importer's deferred processing
// with the request's index. The link is dropped before the request counts as ended.
void RunRequest(ImporterDeferredProcessingRequest& ioRequest);

}  // namespace ImporterDeferredProcessing
}  // namespace Ost
