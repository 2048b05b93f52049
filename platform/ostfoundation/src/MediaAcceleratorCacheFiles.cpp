#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "harrow/Backend.h"
#include "kiln/ClassFactory.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/Executor.h"

namespace Ost {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS cache_file ("
    " key TEXT NOT NULL, content_state TEXT NOT NULL, stream_index INTEGER NOT NULL, kind BLOB NOT NULL,"
    " media_path BLOB NOT NULL, file_path BLOB NOT NULL, flag INTEGER NOT NULL,"
    " PRIMARY KEY (key, content_state, stream_index, kind)) WITHOUT ROWID";

// A writer of another process holds the file at most for one short transaction.
constexpr int kBusyTimeoutMilliseconds = 10000;

// Paths and kinds are kept as their UTF-16 code units, so that every text comes back unchanged.
std::vector<unsigned char> Units(const UTF16String& inText) {
  std::vector<unsigned char> bytes(inText.size() * 2);
  for (size_t i = 0; i < inText.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(inText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(inText[i] >> 8);
  }
  return bytes;
}

UTF16String FromUnits(const void* inData, int inSize) {
  const auto* bytes = static_cast<const unsigned char*>(inData);
  UTF16String text;
  for (int i = 0; bytes && i + 1 < inSize; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return text;
}

// One use of a statement the connection keeps prepared: it is reset and its bindings cleared after.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* inPrepared) : mStatement(inPrepared), mOk(inPrepared != nullptr) {}
  ~Statement() {
    if (!mStatement) return;
    sqlite3_reset(mStatement);
    sqlite3_clear_bindings(mStatement);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* Get() const { return mStatement; }
  bool Ok() const { return mOk && mStatement; }
  void BindText(int inIndex, const UTF8String& inText) {
    mOk = mOk && sqlite3_bind_text(mStatement, inIndex, inText.data(), static_cast<int>(inText.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
  }
  void BindUnits(int inIndex, const UTF16String& inText) {
    const std::vector<unsigned char> bytes = Units(inText);
    mOk = mOk && sqlite3_bind_blob(mStatement, inIndex, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                                   static_cast<int>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  void BindInt(int inIndex, Kiln::SInt64 inValue) {
    mOk = mOk && sqlite3_bind_int64(mStatement, inIndex, inValue) == SQLITE_OK;
  }
  // Binds the four columns of the record's identity as ?1 to ?4.
  void BindIdentity(const zepcore::utility::Guid& inKey, const zepcore::utility::Guid& inContentState,
                    Kiln::UInt64 inStreamIndex, const UTF16String& inKind) {
    BindText(1, inKey.AsString());
    BindText(2, inContentState.AsString());
    BindInt(3, static_cast<Kiln::SInt64>(inStreamIndex));
    BindUnits(4, inKind);
  }

 private:
  sqlite3_stmt* mStatement = nullptr;
  bool mOk = false;
};

bool Exec(sqlite3* inDB, const char* inSQL) { return sqlite3_exec(inDB, inSQL, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool IsBusy(int inCode) { return (inCode & 0xFF) == SQLITE_BUSY || (inCode & 0xFF) == SQLITE_LOCKED; }

// The one database object of the process. It keeps the file of the media cache folder open and opens
// another when the folder's setting names another one.
class CacheFileDatabase final : public IMediaAcceleratorDatabase {
  KILN_IMPLEMENT_UNKNOWN(IMediaAcceleratorDatabase)

 public:
  Kiln::SInt32 FindCacheFile(const zepcore::utility::Guid& inKey, const zepcore::utility::Guid& inContentState,
                             Kiln::UInt64 inStreamIndex, const UTF16String& inKind, UTF16String& ioFilePath) override {
    Kiln::CriticalSectionLock lock(mLock, "MediaAcceleratorDatabase::FindCacheFile");
    if (!OpenLocked()) return kResult_CacheDatabaseError;
    Statement find(mFind);
    find.BindIdentity(inKey, inContentState, inStreamIndex, inKind);
    if (!find.Ok()) return kResult_CacheDatabaseError;
    const int code = sqlite3_step(find.Get());
    if (code == SQLITE_DONE) return kResult_CacheFileNotFound;
    if (code != SQLITE_ROW) return kResult_CacheDatabaseError;
    ioFilePath = FromUnits(sqlite3_column_blob(find.Get(), 0), sqlite3_column_bytes(find.Get(), 0));
    return 0;
  }

  Kiln::SInt32 RegisterCacheFile(const zepcore::utility::Guid& inKey, const zepcore::utility::Guid& inContentState,
                                 const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex, const UTF16String& inKind,
                                 const UTF16String& inFilePath, bool inFlag) override {
    Kiln::CriticalSectionLock lock(mLock, "MediaAcceleratorDatabase::RegisterCacheFile");
    sqlite3* db = OpenLocked();
    if (!db) return kResult_CacheDatabaseError;
    // One transaction per write outside a batch: a crash leaves the old record or the new one.
    if (!mInBatchTransaction) {
      if (!Exec(db, "BEGIN IMMEDIATE")) return kResult_CacheDatabaseError;
      if (mBatches > 0) BeginBatchTransactionLocked();
    }
    bool stepped = false;
    {
      Statement insert(mInsert);
      insert.BindIdentity(inKey, inContentState, inStreamIndex, inKind);
      insert.BindUnits(5, inMediaPath);
      insert.BindUnits(6, inFilePath);
      insert.BindInt(7, inFlag ? 1 : 0);
      stepped = insert.Ok() && sqlite3_step(insert.Get()) == SQLITE_DONE;
    }
    if (mBatches == 0) {
      if (stepped && Exec(db, "COMMIT")) return 0;
      Exec(db, "ROLLBACK");
      return kResult_CacheDatabaseError;
    }
    // In a batch a failed statement is undone alone, unless the failure ended the whole transaction.
    if (sqlite3_get_autocommit(db)) mInBatchTransaction = false;
    // Other processes' writers wait for the transaction: it is kept short.
    if (mInBatchTransaction && ++mBatchWrites >= kBatchWrites && !CommitBatchLocked())
      return kResult_CacheDatabaseError;
    return stepped ? 0 : kResult_CacheDatabaseError;
  }

  void BeginBatch() {
    Kiln::CriticalSectionLock lock(mLock, "MediaAcceleratorDatabase::BeginBatch");
    ++mBatches;
  }

  void EndBatch() {
    Kiln::CriticalSectionLock lock(mLock, "MediaAcceleratorDatabase::EndBatch");
    if (--mBatches != 0) return;
    CommitBatchLocked();
    // The batch's writes move into the file and the write-ahead log is emptied, when no other process
    // uses the file at the moment (this does not wait): this process never closes the file, so the
    // next to open it would read a full log whole.
    if (!mDB) return;
    sqlite3_busy_timeout(mDB, 0);
    sqlite3_wal_checkpoint_v2(mDB, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(mDB, kBusyTimeoutMilliseconds);
  }

 private:
  static constexpr int kBatchWrites = 64;

  // However long the next open takes, the transaction ends after the patience: a worker commits it
  // unless a later write or the batch's end did first.
  void BeginBatchTransactionLocked() WF_REQUIRES(mLock) {
    mInBatchTransaction = true;
    mBatchWrites = 0;
    const Kiln::UInt64 transaction = ++mBatchTransaction;
    const auto patience = static_cast<uint32_t>(
        zepcore::debug::DebugDatabase::Instance().GetIntegerEntry("MediaCacheBatchMilliseconds", 100, 0, 60000));
    zepcore::threads::CreateIOBoundExecutor()->Post(
        [this, transaction] {
          Kiln::CriticalSectionLock lock(mLock, "MediaAcceleratorDatabase::CommitBatchInTime");
          if (mInBatchTransaction && mBatchTransaction == transaction) CommitBatchLocked();
        },
        patience);
  }

  // False when the transaction's records could not be kept.
  bool CommitBatchLocked() WF_REQUIRES(mLock) {
    if (!mInBatchTransaction) return true;
    mInBatchTransaction = false;
    if (Exec(mDB, "COMMIT")) return true;
    Exec(mDB, "ROLLBACK");
    return false;
  }

  // The connection to the file the setting names now; null when it cannot be used.
  sqlite3* OpenLocked() WF_REQUIRES(mLock) {
    const UTF16String path = MediaAcceleratorDatabase::GetDatabasePath();
    if (mDB && path == mPath) return mDB;
    CloseLocked();
    if (path.empty()) return nullptr;
    const UTF8String native = zepcore::UTF16ToUTF8(path);
    if (sqlite3_open_v2(native.c_str(), &mDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      CloseLocked();
      return nullptr;
    }
    sqlite3_busy_timeout(mDB, kBusyTimeoutMilliseconds);
    // Processes that set the same new file up together may be told it is busy without waiting (the
    // journal-mode change does not wait): that is waited out, not taken for an unusable file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    int code = SetUpLocked();
    while (IsBusy(code) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + std::rand() % 20));
      code = SetUpLocked();
    }
    if (code == SQLITE_OK) code = PrepareLocked();
    if (code != SQLITE_OK) {
      CloseLocked();
      return nullptr;
    }
    mPath = path;
    return mDB;
  }

  // The statements every find and write runs, prepared once per connection.
  int PrepareLocked() WF_REQUIRES(mLock) {
    for (auto [statement, text] :
         {std::pair{&mFind, "SELECT file_path FROM cache_file"
                            " WHERE key = ?1 AND content_state = ?2 AND stream_index = ?3 AND kind = ?4"},
          std::pair{&mInsert, "INSERT OR REPLACE INTO cache_file"
                              " (key, content_state, stream_index, kind, media_path, file_path, flag)"
                              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"}})
      if (const int code = sqlite3_prepare_v3(mDB, text, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
          code != SQLITE_OK)
        return code;
    return SQLITE_OK;
  }

  int SetUpLocked() WF_REQUIRES(mLock) {
    for (const char* step : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema})
      if (!Exec(mDB, step)) return sqlite3_errcode(mDB);
    return SQLITE_OK;
  }

  void CloseLocked() WF_REQUIRES(mLock) {
    if (mDB) CommitBatchLocked();
    mInBatchTransaction = false;
    for (sqlite3_stmt** statement : {&mFind, &mInsert}) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
    }
    if (mDB) sqlite3_close_v2(mDB);
    mDB = nullptr;
    mPath.clear();
  }

  Kiln::CriticalSection mLock;
  sqlite3* mDB WF_GUARDED_BY(mLock) = nullptr;
  UTF16String mPath WF_GUARDED_BY(mLock);
  sqlite3_stmt* mFind WF_GUARDED_BY(mLock) = nullptr;
  sqlite3_stmt* mInsert WF_GUARDED_BY(mLock) = nullptr;
  int mBatches WF_GUARDED_BY(mLock) = 0;
  bool mInBatchTransaction WF_GUARDED_BY(mLock) = false;
  int mBatchWrites WF_GUARDED_BY(mLock) = 0;
  // Counts the batch's transactions, so that a late commit leaves a newer one alone.
  Kiln::UInt64 mBatchTransaction WF_GUARDED_BY(mLock) = 0;
};

CacheFileDatabase& TheDatabase() {
  static CacheFileDatabase* sDatabase = [] {
    CacheFileDatabase* database = new CacheFileDatabase();  // never destroyed: any thread may ask until exit
    database->AddRef();
    return database;
  }();
  return *sDatabase;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> CreateDatabase() {
  return Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaAcceleratorDatabase*>(&TheDatabase()));
}

}  // namespace

void MediaAcceleratorDatabase::RegisterDatabaseClass() {
  Kiln::ClassFactory::RegisterKilnClass(kMediaAcceleratorDatabaseClassID, "kMediaAcceleratorDatabaseClassID",
                                        "Ost::MediaAcceleratorDatabase", &CreateDatabase, &KilnGetClassCategories);
}

UTF16String MediaAcceleratorDatabase::GetDatabasePath() {
  const Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  const Kiln::InterfaceRef<HW::IMediaCacheService> service = backend ? backend->GetMediaCacheService() : nullptr;
  UTF16String folder;
  if (!service || service->GetMediaCacheFolder(folder) < 0) return {};
  return folder + u"/media-accelerators.sqlite3";
}

MediaAcceleratorDatabase::WriteBatch::WriteBatch() { TheDatabase().BeginBatch(); }

MediaAcceleratorDatabase::WriteBatch::~WriteBatch() { TheDatabase().EndBatch(); }

}  // namespace Ost
