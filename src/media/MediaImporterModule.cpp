/*
 * Loads a plug-in library, starts it on demand and sends it selectors. CallModule is the way in:
 * it starts the plug-in under mStartLock if needed, asks the stress hook, then goes through
 * CallModuleGuarded to the entry point and turns the answer into a result code. StartLocked fills
 * the file types and priority before it sets mStarted, and the getters test that flag before they
 * read them. SetLibrary has to come before the first call, because both the start and the crash
 * report's title need the library.
 */
#include "media/MediaImporterModule.h"

#include <cstring>

#include "os/CrashGuard.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"
#include "tundra/SDKString.h"
#include "tundra/TundraSupport.h"
#include "zepcore/Localizer.h"
#include "zepcore/ResultCodes.h"

namespace Wrenfold {
namespace {

// The text is localized on the first call and kept for the life of the process, so a later change
// of language does not reach it.
const UTF8String& AllFilesText() {
  static const UTF8String sText =
      zepcore::config::Localizer::Localize(std::string_view("$$$/Halvard/Ostrum/Wrenfold/Name=All Files"));
  return sText;
}

}  // namespace

MediaImporterModule::MediaImporterModule() {
  // The address of this one record goes to the plug-in with each call, the start included, so it
  // has to be complete before any selector is sent.
  mCallRecord.mVersion = kMediaImporterCallRecordVersion;
  mCallRecord.mReserved = 0;
  mCallRecord.mGetBasicSuite = &Ost::TundraSupport::SDKCallback_GetTUBasicSuite;
}

MediaImporterModule::~MediaImporterModule() {
  try {
    CallModule(kMISel_Shutdown, nullptr, nullptr);
  } catch (...) {
    // A destructor lets nothing out; the plug-in's shut-down answer is not used either.
  }
}

void MediaImporterModule::SetLibrary(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inLibrary) {
  mLibrary = Kiln::InterfaceRef<Ost::IPlugin>(inLibrary);
}

Kiln::InterfaceRef<Ost::IPlugin> MediaImporterModule::Library() {
  // Throwing here lets the callers use the result without a test of their own; GetLibraryPath
  // reads mLibrary directly because it has an answer for the empty case.
  if (!mLibrary) throw Kiln::NullInterfaceException();
  return mLibrary;
}

Kiln::SInt32 MediaImporterModule::Startup(Kiln::RegistryKey&, bool& outCacheable) {
  const Kiln::SInt32 result = CallModule(kMISel_Startup, nullptr, nullptr);
  // On failure outCacheable keeps the caller's value.
  if (zepcore::ResultSucceeded(result)) outCacheable = false;
  return result;
}

Kiln::SInt32 MediaImporterModule::CallModule(Kiln::UInt32 inSelector, void* inParam1, void* inParam2) {
  bool startedHere = false;
  // The first test spares started modules the lock. The second, under the lock, stops two threads
  // that both saw "not started" from sending the start selector twice.
  if (!IsStarted()) {
    Kiln::CriticalSectionLock lock(mStartLock, "MediaImporterModule::CallModule");
    if (!IsStarted()) {
      // A module that never started is not shut down.
      if (inSelector == kMISel_Shutdown) return zepcore::kResult_Success;
      // Whatever selector came in, the start runs first. On success the same call goes on to
      // deliver its own selector, so a first call with another selector reaches the plug-in twice.
      const Kiln::SInt32 started = StartLocked();
      if (started != zepcore::kResult_Success) return started;
      startedHere = true;
    }
  }
  // Selector 0 is never sent twice.
  if (inSelector == kMISel_Startup) return startedHere ? zepcore::kResult_Success : zepcore::kResult_Failure;

  // A nonzero answer of the stress hook is returned as it is, already a result code, and the
  // plug-in is not called. The start selector does not pass here, since StartLocked calls the
  // guard directly.
  const Kiln::SInt32 stress = Ost::ModuleStressTester::DoStressTest(static_cast<Kiln::SInt32>(inSelector), 0, 0);
  if (stress != 0) return stress;
  return ConvertModuleResult(CallModuleGuarded(inSelector, inParam1, inParam2, Library()->GetTitle()));
}

Kiln::SInt32 MediaImporterModule::StartLocked() {
  Kiln::InterfaceRef<Ost::IPlugin> library = Library();
  Kiln::Module handle = library->Load();  // the record keeps the library loaded after this handle goes
  if (!handle) return zepcore::kResult_Failure;
  // Stored before the start call below, because CallModuleGuarded takes the entry from this member
  // and fails while it is null.
  mEntryPoint.store(reinterpret_cast<ksMediaImporterEntryFunc>(library->GetEntryPoint(u"" WF_MEDIA_IMPORTER_ENTRY_NAME)),
                    std::memory_order_release);

  MediaImporterStartupRecord record;
  std::memset(&record, 0, sizeof record);
  const int32_t answer = CallModuleGuarded(kMISel_Startup, &record, nullptr, library->GetTitle());
  // Leaves before any member below is filled, so a failed start adds no file types and the next
  // attempt begins with an empty list.
  if (answer != kMIResult_None) return ConvertModuleResult(answer);

  UTF8String text;
  Ost::SDKString::FindAndDeallocate(record.mModuleText, text);
  mModuleText = Kiln::ImmutableString::CreateDynamic(text);
  FileTypeList parsed = ParseModuleText(text);
  mFileTypes.insert(mFileTypes.end(), parsed.begin(), parsed.end());
  mPriority = record.mPriority;
  // Everything above is seen by any thread that sees the flag.
  mStarted.exchange(1, std::memory_order_acq_rel);
  return zepcore::kResult_Success;
}

int32_t MediaImporterModule::CallModuleGuarded(Kiln::UInt32 inSelector, void* inParam1, void* inParam2,
                                               const UTF16String& inTitle) {
  // Loaded once into a local, so the pointer tested is the pointer called.
  const ksMediaImporterEntryFunc entry = mEntryPoint.load(std::memory_order_acquire);
  if (!entry) return kMIResult_Failed;
  int32_t result = kMIResult_None;
  const wfos::GuardReport report =
      wfos::GuardedCall([&] { result = entry(inSelector, &mCallRecord, inParam1, inParam2); });
  // After a crash the value in result is not used; the user is told and the caller gets an
  // ordinary failure.
  if (report.mCrashed) {
    Ost::ShowPluginCrashReportDialog(u"MediaImporter", inTitle);
    return kMIResult_Failed;
  }
  return result;
}

Kiln::SInt32 MediaImporterModule::ConvertModuleResult(int32_t inPluginResult) {
  switch (inPluginResult) {
    case kMIResult_None: return zepcore::kResult_Success;
    case kMIResult_OutOfMemory: return zepcore::kResult_OutOfMemory;
    case kMIResult_Error: return zepcore::kResult_MediaModuleError;
    case kMIResult_Unsupported: return zepcore::kResult_Unsupported;
    case kMIResult_Cancelled: return zepcore::kResult_MediaRequestCancelled;
    // Answers without a case of their own end as the general failure, so a plug-in's raw number
    // does not reach the callers.
    default: return zepcore::kResult_Failure;
  }
}

Kiln::UInt32 MediaImporterModule::GetPriority() const { return IsStarted() ? mPriority : 0; }

const MediaImporterModule::FileTypeList& MediaImporterModule::GetFileTypes() const {
  // A static empty list, because the function returns a reference that must outlive the call.
  static const FileTypeList sNone;
  return IsStarted() ? mFileTypes : sNone;
}

void MediaImporterModule::GetMatchName(UTF16String& outName) {
  outName = zepcore::UTF8ToUTF16(Library()->GetMatchName().GetView());
}

void MediaImporterModule::GetTitle(UTF16String& outTitle) { outTitle = Library()->GetTitle(); }

UTF16String MediaImporterModule::GetLibraryPath() { return mLibrary ? mLibrary->GetFullPath() : UTF16String(); }

// Splits the text into tokens first and pairs them afterwards. For example "abc;First;;def;Second"
// gives (abc, First) and (def, Second), as the double ';' is skipped like a single one.
MediaImporterModule::FileTypeList MediaImporterModule::ParseModuleText(std::string_view inText) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  // The test for ';' matters only for the first character: later rounds start at a character that
  // is not ';'. A text that begins with ';' therefore yields no token and gets the "*" pair.
  while (at < inText.size() && inText[at] != ';') {
    size_t end = inText.find(';', at);
    if (end == std::string_view::npos) end = inText.size();
    tokens.push_back(inText.substr(at, end - at));
    at = inText.find_first_not_of(';', end);
    if (at == std::string_view::npos) break;
  }
  FileTypeList pairs;
  if (tokens.empty()) {
    pairs.emplace_back("*", AllFilesText());
    return pairs;
  }
  // A last token without a partner is dropped: "abc;First;def" gives one pair, and "abc" alone
  // gives an empty list, not the "*" pair.
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) pairs.emplace_back(UTF8String(tokens[i]), UTF8String(tokens[i + 1]));
  return pairs;
}

}  // namespace Wrenfold
