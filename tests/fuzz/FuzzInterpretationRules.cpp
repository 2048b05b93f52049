// The interpretation-rules parser on arbitrary text: no fault, and every rule it keeps is in 16-bit terms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hosting/InterpretationRules.h"
#include "kiln/DirectoryRegistry.h"
#include "zepcore/DebugDatabase.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No rules file: every run starts from an empty list.
  zepcore::debug::DebugDatabase::Instance().SetEntry(Kiln::DirectoryRegistry::kLocalizedPluginsSetting,
                                                     "/nonexistent/wrenfold-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Ost::InterpretationRules rules;
  rules.ParseRules(text.c_str());
  for (const Ost::InterpretationRules::Rule& rule : rules.GetRules()) {
    if (rule.mNumerator == 0 || rule.mNumerator > 65535 || rule.mDenominator == 0 || rule.mDenominator > 65535)
      std::abort();
  }
  return 0;
}
