#pragma once
// The operations of the public media interface that act on the library as a whole: handlers for
// notifications about a media id, and quieting or refreshing every clip of the clip registry. The
// library delivers no notification and puts no clip into the registry: both keep their own books.
#include <boost/function.hpp>

#include "calder/IMediaReference.h"
#include "kiln/KilnUnknown.h"
#include "zepcore/Guid.h"

namespace Wrenfold {

using MediaNotificationHandler =
    boost::function<void(const zepcore::utility::Guid&, int, Kiln::InterfaceRef<CL::IMediaReference>)>;

// Keeps a copy of the handler for the id, after those registered before; never calls it.
void RegisterForNotification(const zepcore::utility::Guid& inID, const MediaNotificationHandler& inHandler);
// Quiet and Refresh of every clip in the registry; 0.
int QuietAllClips();
int RefreshAllClips();

}  // namespace Wrenfold
