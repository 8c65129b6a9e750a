/* A program built against the installed package: it includes fw_env.h from
 * the package's include directory and calls an exported helper of the
 * provider half, linked, so the provider library and the IPMI library it
 * needs are found at run time. */
#include <stdio.h>
#include <string.h>

#include <fw_env.h>

/* The provider's helpers come without an installed header; C linkage. */
const char* ConvertTimeStamp(unsigned int timestamp);

int main(void)
{
    int (*const listing)(int, char*[]) = fw_printenv;
    const char* text = ConvertTimeStamp(1700000000u);
    printf("%s\n", text);
    return listing == NULL || strcmp(text, "20231114221320.000000+800") != 0;
}
