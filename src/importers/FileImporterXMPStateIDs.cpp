// Document and content-state identifiers of media files: hashed from the XMP's document ID and the
// change ID of its "/content" part, or from the path and modification time where the XMP has none.
#include <list>
#include <map>
#include <string_view>

#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "importers/MixHashToGuid.h"
#include "kiln/File.h"
#include "kiln/MixHash.h"
#include "kiln/PathUtils.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

using zepcore::utility::Guid;

constexpr std::string_view kDocumentIDDomain = "This is a hash for XMP document ID.";
constexpr std::string_view kContentStateIDDomain = "This is a hash for XMP content state ID.";

// Identifiers read from XMP, by normalized path, each valid while the path's metadata stamp is the
// one it was read at. Bounded: the least recently used entry goes when a new one would not fit.
class XMPStateIDCache {
 public:
  bool Find(const UTF16String& inPath, Kiln::UInt64 inStamp, Guid& outDocumentID, Guid& outContentStateID) {
    Kiln::CriticalSectionLock lock(mLock, "FileImporter::GetXMPStateIDsForPath");
    const auto found = mEntries.find(inPath);
    if (found == mEntries.end() || found->second.mStamp != inStamp) return false;
    mRecency.splice(mRecency.begin(), mRecency, found->second.mRecency);
    outDocumentID = found->second.mDocumentID;
    outContentStateID = found->second.mContentStateID;
    return true;
  }

  void Store(const UTF16String& inPath, Kiln::UInt64 inStamp, const Guid& inDocumentID,
             const Guid& inContentStateID) {
    Kiln::CriticalSectionLock lock(mLock, "FileImporter::GetXMPStateIDsForPath");
    auto [entry, added] = mEntries.try_emplace(inPath);
    if (added) {
      mRecency.push_front(entry);
      entry->second.mRecency = mRecency.begin();
    } else {
      mRecency.splice(mRecency.begin(), mRecency, entry->second.mRecency);
    }
    entry->second.mStamp = inStamp;
    entry->second.mDocumentID = inDocumentID;
    entry->second.mContentStateID = inContentStateID;
    while (mEntries.size() > FileImporter::kXMPStateIDCacheCapacity) {
      mEntries.erase(mRecency.back());
      mRecency.pop_back();
    }
  }

  void Clear() {
    Kiln::CriticalSectionLock lock(mLock, "FileImporter::ShutdownMetadataTables");
    mRecency.clear();
    mEntries.clear();
  }

 private:
  struct Entry;
  using Entries = std::map<UTF16String, Entry>;
  struct Entry {
    Kiln::UInt64 mStamp = 0;
    Guid mDocumentID;
    Guid mContentStateID;
    std::list<Entries::iterator>::iterator mRecency;
  };

  Kiln::CriticalSection mLock;
  Entries mEntries WF_GUARDED_BY(mLock);
  std::list<Entries::iterator> mRecency WF_GUARDED_BY(mLock);  // most recently used first
};

// Never destroyed: threads of other components may still ask while the process ends.
XMPStateIDCache& TheCache() {
  static XMPStateIDCache* sCache = new XMPStateIDCache();
  return *sCache;
}

}  // namespace

Guid FileImporter::HashXMPIDString(const std::string& inText) {
  if (inText.empty()) return Guid();
  Kiln::MixHash hash;
  hash.MixInText(std::string_view(inText.c_str()));
  return MixHashToGuid(hash);
}

int FileImporter::ComputeFallbackXMPIDs(const UTF16String& inPath, Kiln::UInt64 inModificationTime,
                                        Guid& outDocumentID, Guid& outContentStateID) {
  const UTF16String path = Kiln::PathUtils::ToNormalizedPath(inPath);
  Kiln::MixHash document;
  document.MixInText(kDocumentIDDomain);
  document.MixInText(std::u16string_view(path));
  outDocumentID = MixHashToGuid(document);

  Kiln::MixHash content;
  content.MixInText(kContentStateIDDomain);
  content.MixIn(inModificationTime);
  content.MixInText(std::u16string_view(path));
  outContentStateID = MixHashToGuid(content);
  return 0;
}

int FileImporter::ReadXMPIDs(const TXMPMeta<std::string>* inXMP, Guid& outDocumentID, Guid& outContentStateID) {
  outDocumentID = Guid();
  outContentStateID = Guid();
  if (!inXMP) return -1;
  try {
    std::string documentID;
    if (!inXMP->GetProperty(Xmp::SchemaURI(Xmp::Schema::kXMPMM), "DocumentID", &documentID) || documentID.empty())
      return -1;
    // The document operations only read here.
    TXMPDocOps<std::string> operations;
    operations.OpenXMP(const_cast<TXMPMeta<std::string>*>(inXMP), "");
    std::string changeID;
    operations.GetPartChangeID(kXMPPartID_Content, &changeID);
    if (changeID.empty()) return -1;
    outDocumentID = HashXMPIDString(documentID);
    outContentStateID = HashXMPIDString(changeID);
    return 0;
  } catch (...) {
    outDocumentID = Guid();
    outContentStateID = Guid();
    return -1;
  }
}

void FileImporter::ReadXMPStateID(Guid& outDocumentID, Guid& outContentStateID, bool inUseXMP) {
  int result = -1;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPStateID");
    EnsureXMPRead();
    if (!mXMPSession.IdentifiersOutdated() && inUseXMP)
      result = mXMPSession.Inspect([&](const TXMPMeta<std::string>& inXMP) {
        return ReadXMPIDs(&inXMP, outDocumentID, outContentStateID);
      });
  }
  if (result >= 0) return;
  UTF16String path;
  {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::ReadXMPStateID");
    path = members->mNormalizedPath;
  }
  ComputeFallbackXMPIDs(path, Kiln::File::GetLastModificationTime(path), outDocumentID, outContentStateID);
}

Kiln::SInt32 FileImporter::GetXMPStateIDsForPath(const UTF16String& inPath, bool inFlag, Guid& outDocumentID,
                                                 Guid& outContentStateID) {
  // Other components call this back: nothing may leave it as an exception.
  try {
    const UTF16String path = Kiln::PathUtils::ToNormalizedPath(inPath);
    if (!Kiln::PathUtils::ExistsOnDisk(path)) return zepcore::kResult_FileNotFound;
    const Kiln::UInt64 stamp = MetadataService::GetMetadataModificationTime(path);
    if (TheCache().Find(path, stamp, outDocumentID, outContentStateID)) return 0;

    CL::BinaryData packet;
    bool canWrite = false;
    bool outdated = false;
    if (Wrenfold::ReadMetadataFromPath(path, inFlag, packet, canWrite, outdated) >= 0 && !outdated) {
      Guid documentID;
      Guid contentStateID;
      int result = -1;
      try {
        if (!packet.IsEmpty()) {
          const TXMPMeta<std::string> xmp(static_cast<const char*>(packet.GetData()),
                                          static_cast<size_t>(packet.GetSize()));
          result = ReadXMPIDs(&xmp, documentID, contentStateID);
        }
      } catch (const Xmp::XmpError&) {
        // A packet that does not parse is a failed read.
      }
      if (result == 0) {
        TheCache().Store(path, stamp, documentID, contentStateID);
        outDocumentID = documentID;
        outContentStateID = contentStateID;
        return 0;
      }
    }
    // Folders have their own modification time on POSIX file systems, read the same way.
    return ComputeFallbackXMPIDs(path, Kiln::File::GetLastModificationTime(path), outDocumentID, outContentStateID);
  } catch (...) {
    return zepcore::kResult_Failure;
  }
}

void FileImporter::ShutdownMetadataTables() {
  FileImporterMetadata::ShutdownMetadataTables();
  TheCache().Clear();
}

}  // namespace Ost
