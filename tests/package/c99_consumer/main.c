/* A C99 program built against the library as pkg-config describes it, and
 * by the parent projects that build the library as a part of themselves. */
#include "known_results.h"

int main(void)
{
    return check_known_results() == 0 ? 0 : 1;
}
