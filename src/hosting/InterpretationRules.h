#pragma once
// Pixel aspect ratios implied by exact frame sizes, read from the user-editable
// "Interpretation Rules.txt" in the "plugins.localized" folder.
//
// A rule line: width, comma, height, any text, '=', numerator '/' denominator '/' "name"; the text
// before '=' and the name may be missing. Lines starting with '#' are comments.
#include <cstdint>
#include <vector>

namespace Ost {

class InterpretationRules {
 public:
  struct Rule {
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mNumerator;
    uint32_t mDenominator;
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  // Loads the rules file. A missing, unreadable or empty file leaves no rules; of a file larger than
  // 1 MiB only the whole lines within its first 1 MiB are read. Throws only
  // Kiln::NullInterfaceException, when the file object cannot be made.
  InterpretationRules();
  ~InterpretationRules();
  InterpretationRules(const InterpretationRules&) = delete;
  InterpretationRules& operator=(const InterpretationRules&) = delete;

  // The first rule for exactly this size; outputs untouched when there is none.
  bool LookupAspect(int width, int height, unsigned& outNumerator, unsigned& outDenominator) const;

  void LoadRules();
  // Appends the rules of a zero-terminated text; malformed lines are skipped.
  void ParseRules(const char* text);
  // Brings a ratio into 16-bit terms; false when it cannot be a pixel aspect ratio.
  static bool NormalizeAspectRatio(double& ioNumerator, double& ioDenominator);

  // The rules in file order.
  const std::vector<Rule>& GetRules() const { return mRules; }

 private:
  std::vector<Rule> mRules;
};

}  // namespace Ost
