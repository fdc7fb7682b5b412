/*
 * Implements typed access to a tree of values, where each getter checks the stored type and throws
 * on a mismatch. MyValue is a writable view that creates object members and arrays as a writer
 * walks down; MyConstValue is its read-only counterpart and throws for what is absent. The ToValue
 * overloads replace the viewed value and the FromValue overloads read it back through the getters.
 * Integers are kept as 64 raw bits with a signedness flag, so both the int64_t and the uint64_t
 * range fit.
 */
#include "Utils/Serial.h"

#include <stdexcept>

namespace PN {
namespace Serial {

// The message gives both types as enumerator numbers, not names.
void ThrowTypeError(ValueType actual, ValueType expected)
{
    throw std::runtime_error("value type is " + std::to_string(int(actual)) + " not " +
                             std::to_string(int(expected)));
}

void Value::Expect(ValueType type) const
{
    if (Type() != type)
        ThrowTypeError(Type(), type);
}

const Object& Value::GetObject() const
{
    Expect(obj_type);
    // The enumerator doubles as the index into data_, so the order of ValueType has to match the
    // order of the alternatives there.
    return std::get<obj_type>(data_);
}

Object& Value::GetObject()
{
    Expect(obj_type);
    return std::get<obj_type>(data_);
}

const Array& Value::GetArray() const
{
    Expect(array_type);
    return std::get<array_type>(data_);
}

Array& Value::GetArray()
{
    Expect(array_type);
    return std::get<array_type>(data_);
}

const std::string& Value::GetString() const
{
    Expect(str_type);
    return std::get<str_type>(data_);
}

bool Value::GetBool() const
{
    Expect(bool_type);
    return std::get<bool_type>(data_);
}

int64_t Value::GetInt64() const
{
    Expect(int_type);
    // The bits are reinterpreted without a range check: a stored unsigned 18446744073709551615
    // reads as -1. IsUnsigned tells the two cases apart.
    return static_cast<int64_t>(std::get<int_type>(data_).bits);
}

uint64_t Value::GetUInt64() const
{
    Expect(int_type);
    return std::get<int_type>(data_).bits;
}

bool Value::IsUnsigned() const
{
    return Type() == int_type && std::get<int_type>(data_).isUnsigned;
}

double Value::GetReal() const
{
    if (Type() == int_type) {
        const Integer& i = std::get<int_type>(data_);
        // The flag chooses the conversion: with all 64 bits set, the result is about 1.8e19 when
        // unsigned and -1.0 when signed.
        return i.isUnsigned ? static_cast<double>(i.bits) : static_cast<double>(static_cast<int64_t>(i.bits));
    }
    Expect(real_type);
    return std::get<real_type>(data_);
}

bool operator==(const Value& a, const Value& b)
{
    // Types are compared before contents, so the integer 1 and the real 1.0 are unequal although
    // GetReal gives the same number for both.
    if (a.Type() != b.Type())
        return false;
    switch (a.Type()) {
    case obj_type:
        return a.GetObject() == b.GetObject();
    case array_type:
        return a.GetArray() == b.GetArray();
    case str_type:
        return a.GetString() == b.GetString();
    case bool_type:
        return a.GetBool() == b.GetBool();
    case int_type: {
        const auto& x = std::get<int_type>(a.data_);
        const auto& y = std::get<int_type>(b.data_);
        if (x.bits != y.bits)
            return false;
        // The same bits are different numbers when only one is negative-signed.
        const bool xNegative = !x.isUnsigned && static_cast<int64_t>(x.bits) < 0;
        const bool yNegative = !y.isUnsigned && static_cast<int64_t>(y.bits) < 0;
        // Signed 5 equals unsigned 5, as neither is negative; signed -1 and unsigned
        // 18446744073709551615 share their bits but differ here.
        return xNegative == yNegative;
    }
    case real_type:
        return a.GetReal() == b.GetReal();
    case null_type:
        return true;
    }
    return false;
}

MyValue MyValue::Member(const char* key) const
{
    // A null value turns into an empty object, so chained Member calls can build nested objects
    // from nothing. A value of another type is not overwritten: GetObject throws.
    if (value_->IsNull())
        *value_ = Object();
    Object& object = value_->GetObject();
    return MyValue(object[key]);
}

void MyValue::SetArraySize(size_t n) const
{
    // Unlike Member, this discards whatever other type was there. An existing array keeps its
    // leading elements, so going from 3 to 2 drops only the last.
    if (Type() != array_type)
        *value_ = Array();
    value_->GetArray().resize(n);
}

MyValue MyValue::Element(size_t i) const
{
    Array& array = value_->GetArray();
    // The subscript below does no range check of its own. Arrays do not grow here, so SetArraySize
    // has to come first.
    if (i >= array.size())
        throw std::out_of_range("array index " + std::to_string(i) + " out of range");
    return MyValue(array[i]);
}

MyConstValue MyConstValue::Member(const char* key) const
{
    const Object& object = value_->GetObject();
    // Looked up with find, since reading must not add the key. Callers with an optional member ask
    // HasMember first.
    auto it = object.find(key);
    if (it == object.end())
        throw std::runtime_error("key not present in MyValue");
    return MyConstValue(it->second);
}

bool MyConstValue::HasMember(const char* key) const
{
    // The type test comes first, so a value that is not an object answers false instead of
    // throwing.
    return Type() == obj_type && value_->GetObject().count(key) != 0;
}

size_t MyConstValue::Size() const
{
    return value_->GetArray().size();
}

MyConstValue MyConstValue::Element(size_t i) const
{
    const Array& array = value_->GetArray();
    if (i >= array.size())
        throw std::out_of_range("array index " + std::to_string(i) + " out of range");
    return MyConstValue(array[i]);
}

} // namespace Serial

using Serial::MyConstValue;
using Serial::MyValue;

void ToValue(MyValue v, bool b) { v.Get() = Serial::Value(b); }
void ToValue(MyValue v, short i) { v.Get() = Serial::Value(static_cast<long long>(i)); }
// Every unsigned short fits in a long long, so 65535 is stored unchanged as a signed integer.
void ToValue(MyValue v, unsigned short i) { v.Get() = Serial::Value(static_cast<long long>(i)); }
void ToValue(MyValue v, int i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, long i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, long long i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, unsigned i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, unsigned long i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, unsigned long long i) { v.Get() = Serial::Value(i); }
void ToValue(MyValue v, float f) { v.Get() = Serial::Value(static_cast<double>(f)); }
void ToValue(MyValue v, double d) { v.Get() = Serial::Value(d); }
void ToValue(MyValue v, const char* s) { v.Get() = Serial::Value(s); }
void ToValue(MyValue v, const std::string& s) { v.Get() = Serial::Value(s); }
void ToValue(MyValue v, const Serial::Value& value) { v.Get() = value; }

void ToValue(MyValue v, const std::vector<int>& ints)
{
    Serial::Array array(ints.begin(), ints.end());
    v.Get() = Serial::Value(std::move(array));
}

namespace {
template <typename T>
void ReadSigned(MyConstValue v, T& out)
{
    // The cast narrows without a range check: 70000 read into a 16-bit short gives 4464.
    out = static_cast<T>(v.Get().GetInt64());
}
template <typename T>
void ReadUnsigned(MyConstValue v, T& out)
{
    out = static_cast<T>(v.Get().GetUInt64());
}
} // namespace

void FromValue(MyConstValue v, bool& b) { b = v.Get().GetBool(); }
void FromValue(MyConstValue v, short& i) { ReadSigned(v, i); }
void FromValue(MyConstValue v, unsigned short& i) { ReadSigned(v, i); }
void FromValue(MyConstValue v, int& i) { ReadSigned(v, i); }
void FromValue(MyConstValue v, long& i) { ReadSigned(v, i); }
void FromValue(MyConstValue v, long long& i) { ReadSigned(v, i); }
void FromValue(MyConstValue v, unsigned& i) { ReadUnsigned(v, i); }
void FromValue(MyConstValue v, unsigned long& i) { ReadUnsigned(v, i); }
void FromValue(MyConstValue v, unsigned long long& i) { ReadUnsigned(v, i); }
// GetReal also accepts integers, so a stored 3 reads as 3.0.
void FromValue(MyConstValue v, float& f) { f = static_cast<float>(v.Get().GetReal()); }
void FromValue(MyConstValue v, double& d) { d = v.Get().GetReal(); }
void FromValue(MyConstValue v, std::string& s) { s = v.Get().GetString(); }
void FromValue(MyConstValue v, Serial::Value& value) { value = v.Get(); }

void FromValue(MyConstValue v, std::vector<int>& ints)
{
    // The type check precedes the resize, so a value that is not an array leaves ints untouched.
    // An element that is not an integer throws later, with ints already resized and partly filled.
    const Serial::Array& array = v.Get().GetArray();
    ints.resize(array.size());
    for (size_t i = 0; i < array.size(); ++i)
        ints[i] = static_cast<int>(array[i].GetInt64());
}

} // namespace PN
