#include "ctltables.h"

#include "ctltext.h"

#include <algorithm>

namespace CtlTables {

const OptionInfo &findOption(int code)
{
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [code](const OptionInfo &info) { return info.code == code; });
}

const ArgumentRange *findRange(CtlOperation operation, size_t position)
{
    for (const ArgumentRange &range : kRanges) {
        if (range.operation == operation && range.position == position)
            return &range;
    }
    return nullptr;
}

const OperationInfo *findOperation(const std::string &name)
{
    for (const OperationInfo &info : kOperations) {
        if (name == info.name)
            return &info;
    }
    return nullptr;
}

std::vector<std::string> argumentNames(const OperationInfo &info)
{
    return CtlText::splitWords(info.arguments);
}

} // namespace CtlTables
