#pragma once
// The program's JSON-shaped value tree: saved edit nodes, selections, markers,
// the journal and the remote-control state are all PN::Serial::Value. Objects
// keep their members sorted by key (byte order), keys are unique.
//
// Code reads and writes values through the views MyConstValue and MyValue and
// the PN::ToValue / PN::FromValue overloads that each type adds:
//
//   void ToValue(Serial::MyValue v, const Thing& t) { v.Member("gain").Set(t.gain); }
//   void FromValue(Serial::MyConstValue v, Thing& t) { v.Member("gain").Get(t.gain); }
//
// A view used on the wrong kind of value throws std::runtime_error
// "value type is <actual> not <expected>" (kinds numbered as ValueType).

#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace PN {
namespace Serial {

enum ValueType { obj_type = 0, array_type = 1, str_type = 2, bool_type = 3, int_type = 4, real_type = 5, null_type = 6 };

class Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

// Nesting deeper than this is refused when parsing text or converting Scheme
// values, so that no outside input can exhaust the stack of the recursive
// operations on a tree (copying, writing, converting, destroying).
constexpr int kMaxDepth = 1000;

class Value {
public:
    Value() : data_(std::in_place_index<null_type>) {}
    Value(bool b) : data_(b) {}
    Value(int i) : Value(static_cast<long long>(i)) {}
    Value(long i) : Value(static_cast<long long>(i)) {}
    Value(long long i) : data_(Integer{static_cast<uint64_t>(i), false}) {}
    Value(unsigned i) : Value(static_cast<unsigned long long>(i)) {}
    Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
    Value(unsigned long long i) : data_(Integer{i, true}) {}
    Value(double d) : data_(d) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(Object o) : data_(std::move(o)) {}
    Value(Array a) : data_(std::move(a)) {}

    ValueType Type() const { return static_cast<ValueType>(data_.index()); }
    bool IsNull() const { return Type() == null_type; }

    // Typed access; the wrong kind throws the type error.
    const Object& GetObject() const;
    Object& GetObject();
    const Array& GetArray() const;
    Array& GetArray();
    const std::string& GetString() const;
    bool GetBool() const;
    // An integer's 64 bits, read as signed or as unsigned.
    int64_t GetInt64() const;
    uint64_t GetUInt64() const;
    bool IsUnsigned() const;
    // A real, or an integer converted (an unsigned one as unsigned).
    double GetReal() const;

    // Integers compare by value whatever their unsigned mark; 1 and 1.0 differ.
    friend bool operator==(const Value& a, const Value& b);

private:
    struct Integer {
        uint64_t bits;
        bool isUnsigned;
    };
    void Expect(ValueType type) const;

    std::variant<Object, Array, std::string, bool, Integer, double, std::monostate> data_;
};

// Throws the type error for a value of kind `actual` read as `expected`.
[[noreturn]] void ThrowTypeError(ValueType actual, ValueType expected);

class MyConstValue;

// A writable view of a value inside a larger tree; passed by value.
class MyValue {
public:
    MyValue(Value& value) : value_(&value) {}

    Value& Get() const { return *value_; }
    ValueType Type() const { return value_->Type(); }

    // The member `key`, inserted as null when absent; a null value first
    // becomes an empty object.
    MyValue Member(const char* key) const;
    MyValue Member(const std::string& key) const { return Member(key.c_str()); }

    // Makes the value an array of n elements, keeping the first ones of an
    // array it already was.
    void SetArraySize(size_t n) const;
    MyValue Element(size_t i) const;

    // Replaces the value with the native value written by its ToValue.
    template <typename T>
    void Set(const T& native) const;

private:
    Value* value_;
};

// A read-only view of a value inside a larger tree; passed by value.
class MyConstValue {
public:
    MyConstValue(const Value& value) : value_(&value) {}
    MyConstValue(MyValue value) : value_(&value.Get()) {}

    const Value& Get() const { return *value_; }
    ValueType Type() const { return value_->Type(); }

    // Throws "key not present in MyValue" for an absent key.
    MyConstValue Member(const char* key) const;
    MyConstValue Member(const std::string& key) const { return Member(key.c_str()); }
    bool HasMember(const char* key) const;

    // Reads the member into `out` when this is an object holding the key;
    // otherwise returns false and leaves `out` as it was.
    template <typename T>
    bool GetOptional(const char* key, T& out) const;
    bool TryGetString(const char* key, std::string& out) const { return GetOptional(key, out); }

    size_t Size() const; // of an array
    MyConstValue Element(size_t i) const;

    // Reads the value into the native value through its FromValue.
    template <typename T>
    void Get(T& native) const;

private:
    const Value* value_;
};

} // namespace Serial

// The native types' saved forms. Over the fundamental types only, so that
// int64_t and the like (aliases of these) never collide.
void ToValue(Serial::MyValue v, bool b);
void ToValue(Serial::MyValue v, short i);
void ToValue(Serial::MyValue v, unsigned short i); // written signed
void ToValue(Serial::MyValue v, int i);
void ToValue(Serial::MyValue v, long i);
void ToValue(Serial::MyValue v, long long i);
void ToValue(Serial::MyValue v, unsigned i);
void ToValue(Serial::MyValue v, unsigned long i);
void ToValue(Serial::MyValue v, unsigned long long i);
void ToValue(Serial::MyValue v, float f);
void ToValue(Serial::MyValue v, double d);
void ToValue(Serial::MyValue v, const char* s);
void ToValue(Serial::MyValue v, const std::string& s);
void ToValue(Serial::MyValue v, const std::vector<int>& ints);
void ToValue(Serial::MyValue v, const Serial::Value& value);

void FromValue(Serial::MyConstValue v, bool& b);
void FromValue(Serial::MyConstValue v, short& i);
void FromValue(Serial::MyConstValue v, unsigned short& i);
void FromValue(Serial::MyConstValue v, int& i);
void FromValue(Serial::MyConstValue v, long& i);
void FromValue(Serial::MyConstValue v, long long& i);
void FromValue(Serial::MyConstValue v, unsigned& i);
void FromValue(Serial::MyConstValue v, unsigned long& i);
void FromValue(Serial::MyConstValue v, unsigned long long& i);
void FromValue(Serial::MyConstValue v, float& f);
void FromValue(Serial::MyConstValue v, double& d);
void FromValue(Serial::MyConstValue v, std::string& s);
void FromValue(Serial::MyConstValue v, std::vector<int>& ints);
void FromValue(Serial::MyConstValue v, Serial::Value& value);

// Scheme forms (Guile mode): an object is an association list keyed by
// symbols, an array a list, null the empty list. Reading also takes symbols
// as strings, integers up to 2^64 − 1 (above 2^63 − 1 with the unsigned mark),
// and refuses nesting deeper than kMaxDepth and circular lists.
namespace Serial {
SCM ToSCM(const Value& value); // in Serial, so that argument lookup finds it
}
using Serial::ToSCM;
template <>
struct FromSCMHelper<Serial::Value> {
    static Serial::Value Impl(SCM s, unsigned long position, const char* caller);
};

namespace Serial {

template <typename T>
void MyValue::Set(const T& native) const
{
    ToValue(*this, native);
}

template <typename T>
void MyConstValue::Get(T& native) const
{
    FromValue(*this, native);
}

template <typename T>
bool MyConstValue::GetOptional(const char* key, T& out) const
{
    if (!HasMember(key))
        return false;
    Member(key).Get(out);
    return true;
}

} // namespace Serial
} // namespace PN
