/*
 * Handles the life of an importer object, its interfaces and the reading of its shared members.
 * CreateInstance builds the object, connects it to its weak holder and hands out the first
 * reference. AddRef and Release then count through that holder, and the last Release starts the
 * destruction. The getters copy values out under a read lock on the members, so a caller does not
 * hold a pointer into them. Questions about trimming are passed on to the module.
 */
#include "importers/FileImporter.h"

#include <atomic>
#include <new>

#include "calder/StillSequence.h"

namespace Ost {
namespace {

// Built at library load; a holder never changes its section, and importers may share one.
Kiln::CriticalSection sMembersLocks[FileImporter::kMembersLockCount];
std::atomic<Kiln::UInt32> sMembersLockCounter{0};

}  // namespace

// Gives the same id as GetImplementationID, but needs no importer object.
zepcore::utility::Guid GetFileImporterImplementationID() { return FileImporter::GetInterfaceID(); }

Kiln::CriticalSection& FileImporter::MembersLockPoolEntry(Kiln::UInt32 inIndex) {
  // The modulo keeps an index of any size inside the array.
  return sMembersLocks[inIndex % kMembersLockCount];
}

// --- creation, counting and destruction ---------------------------------------------------------

void FileImporter::CreateInstance(Kiln::InterfaceRef<FileImporter>& outImporter) {
  FileImporter* importer = new FileImporter();
  // The holder gets the same pointer that QueryInterface returns for KilnUnknown, so both routes
  // give one identity. The count taken here is the one that Attach hands to outImporter without
  // adding another.
  importer->mWeakHolder.AddRef(importer->Identity());
  outImporter = Kiln::InterfaceRef<FileImporter>::Attach(importer);
}

FileImporter::FileImporter() {
  // The first importer gets number 1, and importers whose numbers differ by kMembersLockCount
  // share a section. Relaxed order is enough because the number only selects a section and
  // publishes no other data. If the counter wraps, the modulo still gives a valid index.
  const Kiln::UInt32 number = sMembersLockCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  mMembers.Create(sMembersLocks[number % kMembersLockCount]);
}

FileImporter::~FileImporter() {
  // The pool forgets the importer first, while its instance string can still be read; the XMP, the
  // still sequence and the members go here, the weak-reference block with its last weak reference.
  RemoveFromPool(GetInstanceString());
  mXMPSession.Erase();
  mStillSequence.reset();
  mMembers.Release();
}

// The count is read in a step after the acquire, so with other threads at work it may differ from
// the value this call produced. A result of 0 means that no reference was gained.
Kiln::UInt32 FileImporter::AddRef() {
  // Also the weak side's rule: a count that reached zero stays there, so a reference taken while the
  // object is being destroyed cannot delete it twice.
  return mWeakHolder.GetBroker()->TryAcquireStrong() ? mWeakHolder.GetStrongCount() : 0;
}

Kiln::UInt32 FileImporter::Release() {
  // Kept in a local because the object may no longer exist after DestroyOnLastRelease, and the
  // result is still returned then.
  const Kiln::UInt32 left = mWeakHolder.Release();
  if (left == 0) DestroyOnLastRelease();
  return left;
}

Kiln::WeakReference<Kiln::KilnUnknown> FileImporter::GetWeakReference() { return mWeakHolder.GetWeakReference<>(); }

// Each branch casts to the exact base before storing, because with several base classes their
// parts lie at different addresses and a void pointer cannot be adjusted later. The importer's own
// id gives its IMediaInfo part. An unlisted id goes to QueryImporterInterface, whose return
// bypasses the AddRef at the end.
Kiln::SInt32 FileImporter::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (!outInterface) return zepcore::kResult_Failure;
  *outInterface = nullptr;
  if (inID == HW::Deprecated::IMediaMetaData::GetInterfaceID())
    *outInterface = static_cast<HW::Deprecated::IMediaMetaData*>(this);
  else if (inID == HW::Deprecated::IMediaFile::GetInterfaceID())
    *outInterface = static_cast<HW::Deprecated::IMediaFile*>(this);
  else if (inID == IMediaTrim::GetInterfaceID())
    *outInterface = static_cast<IMediaTrim*>(this);
  else if (inID == Kiln::IWeakReferenceCapable::GetInterfaceID())
    *outInterface = static_cast<Kiln::IWeakReferenceCapable*>(this);
  else if (inID == FileImporter::GetInterfaceID())
    *outInterface = static_cast<HW::Deprecated::IMediaInfo*>(this);
  else if (inID == Kiln::KilnUnknown::GetInterfaceID())
    // The object's identity is its media-file part, not the primary interface.
    *outInterface = Identity();
  else
    return QueryImporterInterface<FileImporter>(this, inID, outInterface);
  // Reached only by the branches that set a pointer above; this is the reference the caller has to
  // release.
  AddRef();
  return 0;
}

// --- identity of the file -----------------------------------------------------------------------

zepcore::utility::Guid FileImporter::GetImplementationID() { return GetInterfaceID(); }

// The path is returned by value, so it stays valid after the lock is released and the member
// changes.
UTF16String FileImporter::GetInstanceString() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetInstanceString");
  return members->mPath;
}

void FileImporter::GetInstanceString(UTF16String& outInstanceString) { outInstanceString = GetInstanceString(); }

void FileImporter::GetDocumentID(zepcore::utility::Guid& outDocumentID) {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetDocumentID");
  outDocumentID = members->mDocumentID;
}

void FileImporter::GetContentState(zepcore::utility::Guid& outContentState) {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetContentState");
  outContentState = members->mContentStateID;
}

void FileImporter::GetModificationState(CL::BinaryData& outState) {
  zepcore::utility::Guid contentState;
  {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetModificationState");
    // Only the copy needs the lock; the inner scope ends here so that the text conversion and the
    // byte loop run without it.
    contentState = members->mContentStateID;
  }
  // The text's code units, two little-endian bytes each, no terminator.
  const UTF16String text = contentState.AsUTF16String();
  std::vector<uint8_t> bytes;
  // The low byte goes first: the character A, 0x0041, gives 0x41 and then 0x00. The result is
  // twice as many bytes as the text has units, whatever the byte order of the machine.
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  outState = CL::BinaryData(bytes.data(), bytes.size());
}

// Both states are the same bytes, so a change of the content state changes both.
void FileImporter::GetSecondaryModificationState(CL::BinaryData& outState) { GetModificationState(outState); }

Kiln::SInt32 FileImporter::GetMediaInfoReference(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo) {
  outMediaInfo = SelfRef();
  return zepcore::kResult_SuccessNoResult;
}

void FileImporter::GetCachedDataReference(const HW::CachedDataReference& inObject, boost::shared_ptr<void>& outData) {
  // The data is shared, not duplicated: outData keeps it alive even after inObject is gone.
  outData = inObject.mData;
}

Kiln::InterfaceRef<HW::Deprecated::IMediaFile> FileImporter::GetMediaFile() {
  // This is the same base part that serves as the object's identity.
  return Kiln::InterfaceRef<HW::Deprecated::IMediaFile>(static_cast<HW::Deprecated::IMediaFile*>(this));
}

bool FileImporter::ReservedMediaFileAnswersTrue() { return true; }

bool FileImporter::IsNumberedStillSequence() {
  // A sequence object may exist and still have the type None, so the pointer alone does not
  // decide. Without an object the answer is false.
  return mStillSequence && mStillSequence->GetStillSequenceType() != CL::StillSequence::kStillSequenceType_None;
}

// --- media information ----------------------------------------------------------------------------

Kiln::SInt32 FileImporter::ReadPixelAspectRatio(const CL::BinaryData&, const FrameRect& inFrameRect,
                                                zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadPixelAspectRatio");
  // The ratio comes from the frame size alone and the first argument is ignored. As it is derived
  // by rule and not read from the file, it is reported as uncertain while the call succeeds.
  outRatio = PixelAspectRatioFromRules(inFrameRect);
  outUncertain = true;
  return zepcore::kResult_Success;
}

// --- metadata -------------------------------------------------------------------------------------

zepmediatypes::PixelAspectRatio FileImporter::GetPixelAspectRatio() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetPixelAspectRatio");
  return members->mPixelAspectRatio;
}

zepmediatypes::FieldType FileImporter::GetFieldType() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetFieldType");
  // The member is stored under another type, so the cast restores the enumeration for the caller.
  return static_cast<zepmediatypes::FieldType>(members->mFieldType);
}

// --- trim capabilities ------------------------------------------------------------------------------

bool FileImporter::CanCalcSizes() { return GetModule()->CanCalcSizes(); }
// The answer comes from the module on each call and is not stored in the importer.
bool FileImporter::CanTrim() { return GetModule()->CanTrim(); }
bool FileImporter::CanSave() { return GetModule()->CanSave(); }
bool FileImporter::CanCopy() { return GetModule()->CanCopy(); }

}  // namespace Ost
