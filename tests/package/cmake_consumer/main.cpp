// A C++ program built against the installed CMake package.
#include "known_results.h"

int main()
{
    return check_known_results() == 0 ? 0 : 1;
}
