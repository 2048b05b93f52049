#pragma once
// The registry of media accelerator handlers: modules that move their cache files when media moves.
// A handler is kept by name and answers Ost::IMediaAcceleratorCopy; it is held here as a plain
// counted reference so that this library needs no component header.
//
// The database of media cache files: one record per (key, content state, stream index, kind) naming
// the cache file made for that content ("ims" importer states, "cfa<rate>" conformed audio, "pek<rate>"
// peaks). It is a SQLite file, media-accelerators.sqlite3, in the back end's media cache folder, shared
// by every process of the user: each write is one transaction (within a write batch, a few writes
// share one), readers never wait for the writer (WAL), and a writer waits a while for another (busy
// timeout) before it gives up.
#include "kiln/KilnUnknown.h"

namespace Ost {

// The class ID under which the database is made, and the interface it answers.
inline const zepcore::utility::Guid kMediaAcceleratorDatabaseClassID{
    std::string_view("{102BFB4C-1980-4e77-87DF-17B03D5B09DB}")};

constexpr Kiln::SInt32 kResult_CacheFileNotFound = static_cast<Kiln::SInt32>(0xA0120001u);
// The database file cannot be opened, set up or written.
constexpr Kiln::SInt32 kResult_CacheDatabaseError = static_cast<Kiln::SInt32>(0xA0120002u);

class IMediaAcceleratorDatabase : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{72369F05-706F-4E24-BD79-6FA013A8D411}")

  // 0 with the registered file path in ioFilePath; kResult_CacheFileNotFound or kResult_CacheDatabaseError
  // with ioFilePath untouched.
  virtual Kiln::SInt32 FindCacheFile(const zepcore::utility::Guid& inKey, const zepcore::utility::Guid& inContentState,
                                     Kiln::UInt64 inStreamIndex, const UTF16String& inKind,
                                     UTF16String& ioFilePath) = 0;
  // Records the file, replacing the record of the same (key, content state, stream index, kind).
  virtual Kiln::SInt32 RegisterCacheFile(const zepcore::utility::Guid& inKey,
                                         const zepcore::utility::Guid& inContentState, const UTF16String& inMediaPath,
                                         Kiln::UInt64 inStreamIndex, const UTF16String& inKind,
                                         const UTF16String& inFilePath, bool inFlag) = 0;
};

class MediaAcceleratorDatabase {
 public:
  // A name registered again gets the new handler. An empty name or handler registers nothing.
  static void RegisterAcceleratorHandler(const UTF16String& inName, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inHandler);
  // The handler of a name; empty when none is registered.
  static Kiln::InterfaceRef<Kiln::KilnUnknown> FindAcceleratorHandler(const UTF16String& inName);
  // Drops one handler, or all of them (shut-down, tests).
  static void UnregisterAcceleratorHandler(const UTF16String& inName);
  static void UnregisterAllAcceleratorHandlers();

  // Registers the database under kMediaAcceleratorDatabaseClassID with the class factory (again
  // replaces); every instance made speaks for the same file.
  static void RegisterDatabaseClass();
  // The file the database uses now: media-accelerators.sqlite3 in the media cache folder; empty when
  // the back end names no folder.
  static UTF16String GetDatabasePath();

  // While a batch is open (in any thread), the records written go into shared transactions, each
  // committed after a few writes or a short while and at the batch's end, so that a run of opens does
  // not pay a commit for each. Each record is still whole or absent after a crash; a crash may lose the
  // records of the transaction under way, whose files are still found where they were written.
  class WriteBatch {
   public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
  };
};

}  // namespace Ost
