#include "PluginInterface/PluginRecipe.h"

#include <boost/lexical_cast.hpp>

namespace PN {

bool IsVST3Path(const std::string& path)
{
    return !path.empty() && path.back() == '3';
}

std::string ComponentIdSuffix(const ComponentDesc& component)
{
    const size_t semicolon = component.memberId.rfind(';');
    return semicolon == std::string::npos ? std::string() : component.memberId.substr(semicolon + 1);
}

int ParseMemberId(const std::string& text)
{
    // lexical_cast accepts the sign and digits and rejects anything else or an
    // out-of-range value, which is the rule; spaces never reach it unchecked.
    if (text.find_first_of(" \t\r\n") != std::string::npos)
        throw boost::bad_lexical_cast();
    return boost::lexical_cast<int>(text);
}

int ComponentShellMemberId(const ComponentDesc& component)
{
    const std::string suffix = ComponentIdSuffix(component);
    return suffix.empty() ? 0 : ParseMemberId(suffix);
}

} // namespace PN
