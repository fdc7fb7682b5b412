#include "Utils/GuileUtils/PointerObjects.h"

#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeClasses.h"

#include <libguile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace PN {
namespace {

// Kept sorted by mangled name: modules sharing one interpreter search each
// other's lists by bisection.
SchemeTypeRecord gModuleTypes[] = {
    {"_p_audio_device", "audio_device *"},
    {"_p_audio_unit", "audio_unit *"},
    {"_p_audio_unit_component", "audio_unit_component *"},
    {"_p_background_task", "background_task *"},
    {"_p_boost__shared_ptrT_CancelableTask_t", "boost::shared_ptr< CancelableTask > *"},
    {"_p_color", "color *"},
    {"_p_effect_saving_task", "effect_saving_task *"},
    {"_p_factory_preset", "factory_preset *"},
    {"_p_image", "image *"},
    {"_p_point", "point *"},
    {"_p_rect", "rect *"},
    {"_p_selection", "selection *"},
    {"_p_size", "::size *|size *"},
    {"_p_sound_effect", "sound_effect *"},
    {"_p_sound_effect_weak", "sound_effect_weak *"},
    {"_p_sound_level_analyze", "sound_level_analyze *"},
    {"_p_speech_channel", "speech_channel *"},
    {"_p_std__string", "std::string *"},
    {"_p_unsigned_long", "SCM *|unsigned long *"},
    {"_p_view", "view *"},
    {"_p_wave_generator_params", "wave_generator_params *"},
    {"_p_window", "window *"},
    {"_p_wxImage", "wxImage *"},
    {"_p_wxWindow", "wxWindow *"},
};

// The type list other binding modules find through "swig-type-list-address5".
struct TypeList {
    TypeList* next;
    SchemeTypeRecord* records;
    size_t count;
};
TypeList gTypeList{&gTypeList, gModuleTypes, std::size(gModuleTypes)};

// Written once, by InitPointerRuntime on the main thread before any other
// thread calls Scheme; read-only afterwards.
scm_t_bits gBorrowedTag = 0;
scm_t_bits gOwnedTag = 0;
scm_t_bits gDestroyedTag = 0;
scm_t_bits gMemberFunctionTag = 0;
SCM gRuntimeModule = SCM_BOOL_F;
SCM gInitSmobKeyword = SCM_BOOL_F;
SCM gSwigSmobSymbol = SCM_BOOL_F;

const char* KindPrefix(scm_t_bits tag)
{
    if (tag == gOwnedTag)
        return "collectable-";
    if (tag == gDestroyedTag)
        return "destroyed-";
    return "";
}

int PrintPointer(SCM object, SCM port, scm_print_state*)
{
    scm_puts("#<", port);
    scm_puts(KindPrefix(SCM_TYP16(object)), port);
    scm_puts("swig-pointer ", port);
    auto* type = reinterpret_cast<SchemeTypeRecord*>(SCM_SMOB_DATA_2(object));
    scm_puts(type ? type->DisplayName() : "void *", port);
    scm_puts(" ", port);
    scm_uintprint(SCM_SMOB_DATA_1(object), 16, port);
    scm_puts(">", port);
    return 1;
}

int PrintMemberFunction(SCM object, SCM port, scm_print_state*)
{
    scm_puts("#<swig-member-function-pointer ", port);
    auto* type = reinterpret_cast<SchemeTypeRecord*>(SCM_SMOB_DATA_2(object));
    scm_puts(type ? type->DisplayName() : "void *", port);
    scm_puts(" >", port);
    return 1;
}

// Called only for two objects of the same kind.
SCM EqualPointers(SCM a, SCM b)
{
    return scm_from_bool(SCM_SMOB_DATA_1(a) == SCM_SMOB_DATA_1(b) && SCM_SMOB_DATA_2(a) == SCM_SMOB_DATA_2(b));
}

size_t FreeOwned(SCM object)
{
    auto* type = reinterpret_cast<SchemeTypeRecord*>(SCM_SMOB_DATA_2(object));
    SchemeClassHooks* hooks = type ? type->hooks.load(std::memory_order_acquire) : nullptr;
    // By the time the collector frees the object the interpreter has reset
    // its type word to the bare smob tag, so the destroy hook, which reads the
    // object like any other, would find no pointer and delete nothing. Only
    // owned objects come here: say so again.
    SCM_SET_CELL_WORD_0(object, gOwnedTag);
    if (hooks && hooks->destroy)
        hooks->destroy(object);
    return 0;
}

size_t FreeMemberFunction(SCM object)
{
    std::free(reinterpret_cast<void*>(SCM_SMOB_DATA_1(object)));
    return 0;
}

scm_t_bits KindTag(SCM module, const char* kind, int (*print)(SCM, SCM, scm_print_state*), bool equality,
                   size_t (*freeRoutine)(SCM))
{
    const std::string variableName = std::string(kind) + "-tag";
    SCM variable = scm_module_variable(module, scm_from_utf8_symbol(variableName.c_str()));
    if (scm_is_true(variable) && scm_is_true(scm_variable_bound_p(variable)))
        return static_cast<scm_t_bits>(scm_to_uint32(scm_variable_ref(variable)));
    scm_t_bits tag = scm_make_smob_type(kind, 0);
    scm_set_smob_print(tag, print);
    if (equality)
        scm_set_smob_equalp(tag, EqualPointers);
    if (freeRoutine)
        scm_set_smob_free(tag, freeRoutine);
    scm_c_module_define(module, variableName.c_str(), scm_from_uint32(static_cast<uint32_t>(tag)));
    return tag;
}

void PublishTypeList(SCM module)
{
    const char* name = "swig-type-list-address5";
    SCM variable = scm_module_variable(module, scm_from_utf8_symbol(name));
    if (scm_is_false(variable) || scm_is_false(scm_variable_bound_p(variable)) ||
        scm_to_uint64(scm_variable_ref(variable)) == 0) {
        scm_c_module_define(module, name, scm_from_uint64(reinterpret_cast<uintptr_t>(&gTypeList)));
        return;
    }
    // Another binding module was first: join its ring and take over its
    // records of the same names.
    auto* first = reinterpret_cast<TypeList*>(static_cast<uintptr_t>(scm_to_uint64(scm_variable_ref(variable))));
    if (first == &gTypeList)
        return;
    for (TypeList* l = first->next;; l = l->next) {
        if (l == &gTypeList)
            return;
        if (l == first)
            break;
    }
    gTypeList.next = first->next;
    first->next = &gTypeList;
}

void InitOnce()
{
    // The module is ours alone and never a file: made without the search of
    // every load path for one (some forty failed look-ups at each start).
    SCM module = scm_call_2(scm_c_public_ref("guile", "resolve-module"),
                            scm_list_2(scm_from_utf8_symbol("Swig"), scm_from_utf8_symbol("swigrun")),
                            SCM_BOOL_F);
    gBorrowedTag = KindTag(module, "swig-pointer", PrintPointer, true, nullptr);
    gOwnedTag = KindTag(module, "collectable-swig-pointer", PrintPointer, true, FreeOwned);
    gDestroyedTag = KindTag(module, "destroyed-swig-pointer", PrintPointer, true, nullptr);
    gMemberFunctionTag = KindTag(module, "swig-member-function-pointer", PrintMemberFunction, false,
                                 FreeMemberFunction);
    gInitSmobKeyword = scm_permanent_object(scm_from_utf8_keyword("init-smob"));
    gSwigSmobSymbol = scm_permanent_object(scm_from_utf8_symbol("swig-smob"));
    PublishTypeList(module);
    gRuntimeModule = scm_permanent_object(module);
}

#if defined(__SANITIZE_ADDRESS__)
// The collector's heap, where owned objects keep their native addresses, is
// invisible to the leak checker, and the interpreter runs no finalisers at
// exit: owned objects still alive then would be reported as leaked. Sanitizer
// builds keep their addresses here too, where the checker sees them.
std::mutex gOwnedMutex;
std::unordered_set<void*>& OwnedAddresses()
{
    static auto* addresses = new std::unordered_set<void*>; // alive at exit, as the objects are
    return *addresses;
}
void NoteOwned(void* address)
{
    std::lock_guard<std::mutex> lock(gOwnedMutex);
    OwnedAddresses().insert(address);
}
void NoteNoLongerOwned(void* address)
{
    std::lock_guard<std::mutex> lock(gOwnedMutex);
    OwnedAddresses().erase(address);
}
#else
void NoteOwned(void*) {}
void NoteNoLongerOwned(void*) {}
#endif

// GOOPS's make, resolved when a class first needs it: a value can only have
// a GOOPS class once something loaded GOOPS, and loading it takes a start
// some 20 ms. Guile mode.
SCM GoopsMake()
{
    static const SCM make =
        scm_permanent_object(scm_variable_ref(scm_c_module_lookup(scm_c_resolve_module("oop goops"), "make")));
    return make;
}

bool IsSmobOf(SCM value, scm_t_bits tag)
{
    return tag != 0 && SCM_SMOB_PREDICATE(tag, value);
}

// The pointer object a value stands for: itself, or a GOOPS instance's slot.
SCM LookThrough(SCM value)
{
    if (SCM_INSTANCEP(value) && scm_is_true(scm_slot_exists_p(value, gSwigSmobSymbol)))
        return scm_slot_ref(value, gSwigSmobSymbol);
    return value;
}

bool IsLive(SCM value)
{
    return IsSmobOf(value, gBorrowedTag) || IsSmobOf(value, gOwnedTag);
}

} // namespace

const char* SchemeTypeRecord::DisplayName() const
{
    const char* bar = std::strrchr(typeText, '|');
    return bar ? bar + 1 : typeText;
}

SCM InitPointerRuntime()
{
    static std::once_flag once;
    std::call_once(once, InitOnce);
    return gRuntimeModule;
}

SCM NewPointerObject(void* address, SchemeTypeRecord* type, bool owned)
{
    if (!address)
        return SCM_EOL;
    InitPointerRuntime();
    if (owned)
        NoteOwned(address);
    SCM object = scm_new_double_smob(owned ? gOwnedTag : gBorrowedTag, reinterpret_cast<scm_t_bits>(address),
                                     reinterpret_cast<scm_t_bits>(type), 0);
    SchemeClassHooks* hooks = type ? type->hooks.load(std::memory_order_acquire) : nullptr;
    SCM goopsClass = hooks ? hooks->goopsClass : nullptr;
    if (goopsClass && !scm_is_null(goopsClass))
        return scm_call_3(GoopsMake(), goopsClass, gInitSmobKeyword, object);
    return object;
}

int ConvertPointerObject(SCM value, void** address, const SchemeTypeRecord* type, bool noNull)
{
    if (scm_is_null(value)) {
        *address = nullptr;
        return noNull ? kPointerNullReference : kPointerConverted;
    }
    SCM object = LookThrough(value);
    if (!IsLive(object) || reinterpret_cast<const SchemeTypeRecord*>(SCM_SMOB_DATA_2(object)) != type)
        return kPointerWrongType;
    *address = reinterpret_cast<void*>(SCM_SMOB_DATA_1(object));
    return kPointerConverted;
}

bool PointerMatches(SCM value, const SchemeTypeRecord* type, bool nullAllowed)
{
    void* address;
    return ConvertPointerObject(value, &address, type, !nullAllowed) == kPointerConverted;
}

void MarkPointerDestroyed(SCM value)
{
    SCM object = LookThrough(value);
    if (IsSmobOf(object, gOwnedTag))
        NoteNoLongerOwned(reinterpret_cast<void*>(SCM_SMOB_DATA_1(object)));
    if (IsLive(object))
        SCM_SET_CELL_TYPE(object, gDestroyedTag);
}

PointerKind PointerKindOf(SCM value)
{
    SCM object = LookThrough(value);
    if (IsSmobOf(object, gBorrowedTag))
        return PointerKind::Borrowed;
    if (IsSmobOf(object, gOwnedTag))
        return PointerKind::Owned;
    if (IsSmobOf(object, gDestroyedTag))
        return PointerKind::Destroyed;
    if (IsSmobOf(object, gMemberFunctionTag))
        return PointerKind::MemberFunction;
    return PointerKind::NotAPointer;
}

void* PointerAddress(SCM value)
{
    SCM object = LookThrough(value);
    return PointerKindOf(object) == PointerKind::NotAPointer ? nullptr
                                                              : reinterpret_cast<void*>(SCM_SMOB_DATA_1(object));
}

SchemeTypeRecord* PointerType(SCM value)
{
    SCM object = LookThrough(value);
    return PointerKindOf(object) == PointerKind::NotAPointer
               ? nullptr
               : reinterpret_cast<SchemeTypeRecord*>(SCM_SMOB_DATA_2(object));
}

void CollectRestArguments(SCM rest, SCM* arguments, int count, const char* procedure)
{
    int n = 0;
    for (SCM l = rest; scm_is_pair(l); l = SCM_CDR(l)) {
        if (n == count)
            RaiseWrongNumberOfArguments(procedure);
        arguments[n++] = SCM_CAR(l);
    }
    if (n != count)
        RaiseWrongNumberOfArguments(procedure);
}

void SetTypeClassHooks(SchemeTypeRecord* type, SchemeClassHooks* hooks)
{
    if (type)
        type->hooks.store(hooks, std::memory_order_release);
}

std::span<SchemeTypeRecord> ModuleTypeRecords()
{
    return gModuleTypes;
}

SchemeTypeRecord* ModuleTypeRecord(const char* mangled)
{
    auto* end = std::end(gModuleTypes);
    auto* found = std::lower_bound(std::begin(gModuleTypes), end, mangled,
                                   [](const SchemeTypeRecord& r, const char* m) { return std::strcmp(r.mangled, m) < 0; });
    return found != end && std::strcmp(found->mangled, mangled) == 0 ? found : nullptr;
}

void RaisePointerWrongType(SCM value, int position, const char* procedure)
{
    scm_wrong_type_arg(procedure, position, value);
}

namespace {
SCM SchemeText(const std::string& text)
{
    return scm_from_utf8_string(text.c_str());
}
} // namespace

void RaiseNullReference(int position, const char* typeText, const char* procedure)
{
    SCM message = SchemeText("invalid null reference for argument " + std::to_string(position) + " of type '" +
                             typeText + "'");
    scm_error_scm(scm_misc_error_key, scm_from_utf8_string(procedure), message, SCM_EOL, SCM_BOOL_F);
}

void RaiseWrongNumberOfArguments(const char* procedure)
{
    scm_wrong_num_args(scm_from_utf8_string(procedure));
}

void RaiseNoMatchingMethod(const char* procedure, const char* nativeName)
{
    SCM message = SchemeText(std::string("No matching method for generic function `") + nativeName + "'");
    scm_error_scm(scm_misc_error_key, scm_from_utf8_string(procedure), message, SCM_EOL, SCM_BOOL_F);
}

namespace detail {

void SetGoopsClass(SchemeClassHooks& hooks, SCM goopsClass)
{
    // The hooks live outside the collector's sight: the class is protected
    // while it is set.
    SCM previous = hooks.goopsClass;
    if (scm_is_null(goopsClass)) {
        hooks.goopsClass = nullptr;
    } else {
        scm_gc_protect_object(goopsClass);
        hooks.goopsClass = goopsClass;
    }
    if (previous)
        scm_gc_unprotect_object(previous);
}

} // namespace detail
} // namespace PN
