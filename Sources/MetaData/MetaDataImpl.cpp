#include "MetaData/MetaDataImpl.h"

namespace PN {

std::unique_ptr<MetaDataImpl> MetaDataImpl::CloneImpl() const
{
    std::unique_ptr<ClonableBase> copy = BaseClone();
    return std::unique_ptr<MetaDataImpl>(static_cast<MetaDataImpl*>(copy.release()));
}

} // namespace PN
