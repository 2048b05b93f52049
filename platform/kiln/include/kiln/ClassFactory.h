#pragma once
// The class factory: classes registered under a class ID and made by ID.
#include <string_view>
#include <vector>

#include "kiln/KilnUnknown.h"

namespace Kiln {

using ClassCategories = std::vector<Guid>;
using ClassCreateFunction = InterfaceRef<KilnUnknown> (*)();
using ClassCategoriesFunction = SInt32 (*)(ClassCategories& outCategories);

class ClassFactory {
 public:
  // Registering an ID again replaces the earlier entry. A null create function is refused.
  static SInt32 RegisterKilnClass(const Guid& classID, std::string_view idNameText, std::string_view className,
                                  ClassCreateFunction createFunction, ClassCategoriesFunction categoriesFunction);
  // For shut-down; false when the ID was not registered.
  static bool UnregisterKilnClass(const Guid& classID);
  static bool IsRegistered(const Guid& classID);
  // The registered class name and ID text; empty when not registered.
  static UTF8String GetClassName(const Guid& classID);
  static UTF8String GetIDNameText(const Guid& classID);
  // Asks the class's categories function; an unregistered class answers 0xA00F0001.
  static SInt32 GetClassCategories(const Guid& classID, ClassCategories& outCategories);
};

// A new reference from the registered create function; empty when the ID is not registered.
InterfaceRef<KilnUnknown> CreateClassInstanceRef(const Guid& classID);

}  // namespace Kiln

// The default categories function: no categories.
Kiln::SInt32 KilnGetClassCategories(Kiln::ClassCategories& outCategories);
