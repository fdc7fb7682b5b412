/*
 * Clones tags by their dynamic class and supplies the defaults for forms without extra data.
 */
#include "MetaData/MetaDataImpl.h"

#include "Utils/Serial.h"

namespace PN {

std::unique_ptr<MetaDataImpl> MetaDataImpl::CloneImpl() const
{
    std::unique_ptr<ClonableBase> copy = BaseClone();
    // release() gives up ownership, so the copy has one owner.
    return std::unique_ptr<MetaDataImpl>(static_cast<MetaDataImpl*>(copy.release()));
}

void MetaDataImpl::SerializeExtra(Serial::MyValue, const MetaDataImpl&) const {}

bool MetaDataImpl::DeserializeExtra(Serial::MyConstValue) { return false; }

} // namespace PN
