#include "firmware_env/fw_env.h"

// Eleven entries with their NULs take 203 bytes; the array's last byte is
// the empty entry that ends the list.
extern "C" {
char default_environment[204] = "bootargs=\0"
                                "bootcmd=bootm 21400000\0"
                                "bootdelay=3\0"
                                "baudrate=115200\0"
                                "ethaddr=00:00:00:00:00:00\0"
                                "ipaddr=192.168.0.188\0"
                                "serverip=192.168.0.106\0"
                                "gatewayip=192.168.0.1\0"
                                "netmask=255.255.255.0\0"
                                "bootfile=\"all.bin\"\0"
                                "eeprom=n\0";
unsigned int default_environment_size = sizeof default_environment;
}
