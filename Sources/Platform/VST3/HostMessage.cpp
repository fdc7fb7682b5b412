/*
 * Implements a typed key-value list and a message that carries one, both deleting themselves when
 * their last reference is released. The list's setters copy what they are given, and its getters
 * answer only for the type last stored. A missing id or another type gives kResultFalse and leaves
 * the outputs alone, while null ids give kInvalidArgument. Each access to the stored values
 * happens under the list's mutex.
 */
#include "Platform/VST3/HostMessage.h"

#include <algorithm>

namespace Steinberg::Vst {

tresult HostAttributeList::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<IAttributeList>(this, iid, obj);
}

uint32 HostAttributeList::addRef()
{
    return ++refCount_;
}

uint32 HostAttributeList::release()
{
    // Kept in a local because the member is gone after the delete, and because another thread may
    // change the count in between. Only the caller that takes it from 1 to 0 sees zero.
    const uint32 left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

tresult HostAttributeList::setInt(AttrID id, int64 value)
{
    if (!id)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces whatever the id held, of any type: after setInt and then setFloat on one id, getInt
    // gives kResultFalse.
    values_[id] = value;
    return kResultOk;
}

tresult HostAttributeList::getInt(AttrID id, int64& value)
{
    if (!id)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<int64>(it->second))
        return kResultFalse;
    value = std::get<int64>(it->second);
    return kResultOk;
}

tresult HostAttributeList::setFloat(AttrID id, double value)
{
    if (!id)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = value;
    return kResultOk;
}

tresult HostAttributeList::getFloat(AttrID id, double& value)
{
    if (!id)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(id);
    // No conversion is made: a value stored with setInt is not found here.
    if (it == values_.end() || !std::holds_alternative<double>(it->second))
        return kResultFalse;
    value = std::get<double>(it->second);
    return kResultOk;
}

tresult HostAttributeList::setString(AttrID id, const TChar* string)
{
    if (!id || !string)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies up to the terminating zero, so the caller's text must have one and may go away
    // afterwards.
    values_[id] = std::u16string(string);
    return kResultOk;
}

tresult HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    if (!id || !string)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second))
        return kResultFalse;
    const std::u16string& text = std::get<std::u16string>(it->second);
    // The size is in bytes, the text in 16-bit units: 9 bytes hold 4 units, so "Hello" comes back
    // as "Hel" and a terminator. Below 2 bytes not even the terminator fits, and capacity - 1
    // would wrap round, so that is refused.
    const size_t capacity = sizeInBytes / sizeof(TChar);
    if (capacity == 0)
        return kInvalidArgument;
    // Cut to the caller's buffer, always terminated.
    const size_t count = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), count, string);
    string[count] = 0;
    return kResultOk;
}

tresult HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // A null pointer is accepted with a size of 0, which stores an empty value rather than
    // removing the id.
    if (!id || (!data && sizeInBytes > 0))
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    values_[id] = Binary{std::string(static_cast<const char*>(data), sizeInBytes)};
    return kResultOk;
}

tresult HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes)
{
    if (!id)
        return kInvalidArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<Binary>(it->second))
        return kResultFalse;
    // The bytes stay where they are until the attribute is set again or the list goes.
    const std::string& bytes = std::get<Binary>(it->second).bytes;
    // The pointer outlives the lock. Setting other ids does not disturb it, since a std::map does
    // not move its existing entries.
    data = bytes.data();
    sizeInBytes = static_cast<uint32>(bytes.size());
    return kResultOk;
}

HostMessage::~HostMessage()
{
    // Gives up the message's own reference only; a plug-in that took one of its own keeps the list
    // alive.
    if (attributes_)
        attributes_->release();
}

tresult HostMessage::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<IMessage>(this, iid, obj);
}

uint32 HostMessage::addRef()
{
    return ++refCount_;
}

uint32 HostMessage::release()
{
    const uint32 left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

FIDString HostMessage::getMessageID()
{
    // The pointer leads into `id_` and holds until the next setMessageID or the end of the
    // message.
    return hasId_ ? id_.c_str() : nullptr;
}

void HostMessage::setMessageID(FIDString id)
{
    // Remembered apart from the text, so that an empty id and no id stay different: "" is returned
    // as "", null as null.
    hasId_ = id != nullptr;
    id_ = id ? id : "";
}

// Later calls return the same list. A new list starts with a count of one, and that is the
// reference the destructor releases.
IAttributeList* HostMessage::getAttributes()
{
    // Borrowed by the caller, as the interface has it: no reference is added.
    if (!attributes_)
        attributes_ = new HostAttributeList;
    return attributes_;
}

} // namespace Steinberg::Vst
