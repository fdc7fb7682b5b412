// The program's entry. Plug-in hosting hands its probe in here once it is
// linked; until then a probe start fails with exit code 1.

#include "Win/ProcessEntry.h"

int main(int argc, char** argv)
{
    return PN::RunProcessEntry(argc, argv, nullptr);
}
