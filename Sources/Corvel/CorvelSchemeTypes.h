#pragma once
// The toolkit's classes as the scripts' pointer objects. Included only by the
// files that define the toolkit's procedures.

#include "Corvel/CorvelHandles.h"
#include "Corvel/CorvelValues.h"
#include "Corvel/ImageStore.h"
#include "Utils/GuileUtils/SchemeClasses.h"

PN_SCHEME_CLASS(PN::point, "point", ::PN::ModuleTypeRecord("_p_point"));
PN_SCHEME_CLASS_VALUE_TEXT(PN::size, "size", "::size", ::PN::ModuleTypeRecord("_p_size"));
PN_SCHEME_CLASS(PN::rect, "rect", ::PN::ModuleTypeRecord("_p_rect"));
PN_SCHEME_CLASS(PN::color, "color", ::PN::ModuleTypeRecord("_p_color"));
PN_SCHEME_CLASS(PN::image, "image", ::PN::ModuleTypeRecord("_p_image"));
// Taken only (by "new-image"): no procedure makes one.
PN_SCHEME_CLASS(wxImage, "wxImage", ::PN::ModuleTypeRecord("_p_wxImage"));
PN_SCHEME_CLASS(PN::view, "view", ::PN::ModuleTypeRecord("_p_view"));
PN_SCHEME_CLASS(PN::window, "window", ::PN::ModuleTypeRecord("_p_window"));
// Borrowed only: the program owns its windows.
PN_SCHEME_CLASS(wxWindow, "wxWindow", ::PN::ModuleTypeRecord("_p_wxWindow"));

namespace PN {

// A "std::string *" pointer object (not a Scheme string), taken by const
// reference: no procedure makes one.
struct StdStringObject {
    const std::string* text;
};

template <>
struct SchemeArg<StdStringObject> {
    static constexpr int kRank = kRankClass;
    static SchemeTypeRecord* Record() { return ModuleTypeRecord("_p_std__string"); }
    static bool Matches(SCM value) { return PointerMatches(value, Record(), false); }
    static void Check(SCM value, int position, const char* procedure)
    {
        void* address;
        switch (ConvertPointerObject(value, &address, Record(), true)) {
        case kPointerConverted:
            return;
        case kPointerNullReference:
            RaiseNullReference(position, "std::string const &", procedure);
        default:
            RaisePointerWrongType(value, position, procedure);
        }
    }
    static StdStringObject Convert(SCM value)
    {
        void* address = nullptr;
        ConvertPointerObject(value, &address, Record(), false);
        return StdStringObject{static_cast<const std::string*>(address)};
    }
    static StdStringObject Pass(StdStringObject value) { return value; }
};

// Each registers its table of corvel-primitive procedures.
void RegisterValueSchemeProcedures();
void RegisterViewSchemeProcedures();
void RegisterWindowSchemeProcedures();
void RegisterDispatchSchemeProcedures();
void RegisterImageSchemeProcedures();
void RegisterModalSchemeProcedures();
void RegisterViewOperationSchemeProcedures();
void RegisterAlertSchemeProcedures();

} // namespace PN
