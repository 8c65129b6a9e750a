/* A program built against the installed package, written in the C that C++
 * shares so that it is built as both: it includes fw_env.h and
 * provider_api.h from the package's include directory and uses exported
 * names of both halves, linked, so the provider library and the IPMI
 * library it needs are found at run time. Prints the datetime text of one
 * SEL timestamp. */
#include <stdio.h>
#include <string.h>

#include <fw_env.h>
#include <provider_api.h>

int main(void)
{
    /* The cleanup reads none of its arguments and answers OK. */
    const CMPIStatus cleanup = IPMI_LogRecordProviderCleanup(NULL, NULL, 0);
    const char* text = ConvertTimeStamp(1700000000u);
    printf("%s\n", text);
    return default_environment_size != sizeof default_environment || LogRecordCallbackFunction != NULL ||
           cleanup.rc != CMPI_RC_OK || strcmp(text, "20231114221320.000000+800") != 0;
}
