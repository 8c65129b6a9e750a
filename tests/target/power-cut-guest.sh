# Runs in the guest as /payload/run.sh (busybox sh) for run-power-cuts.sh,
# one boot of a series on the same NOR or SD card backing file. /payload/cut.env sets
#   config  the lines of /etc/fw_env.config (copies on /dev/mtd0 or the SD
#           card, /dev/mmcblk3)
#   boot    the boot's number in the series, which names its values
#   loop    yes: change the environment until the power is cut
#   fill    the length of cut_fill, a variable that fills the image
# Reports on the console, for the host:
#   @@FOUND STATUS WARNED VALUE@@  what fw_printenv -n cut_value finds after
#                                  the cut that ended the boot before
#                                  (WARNED: yes when it warned of a bad CRC)
#   @@NEXT STATUS VALUE@@          the first fw_setenv of this boot and the
#                                  value read back after it
#   @@ARM-POWER-CUT SECONDS@@      the loop starts now; SECONDS is how long
#                                  that first change took
#   @@DONE VALUE@@                 after each change of the loop that
#                                  fw_setenv reported done
#   @@LOOP-FAILED VALUE ERROR@@    a change of the loop failed, and why
. /payload/guest-setup.sh
. /payload/cut.env
printf '%s\n' "$config" >/etc/fw_env.config
# The SD card probes while the payload starts.
case $config in */dev/mmcblk3*) wait_for /dev/mmcblk3 ;; esac

uptime_now() { cut -d' ' -f1 /proc/uptime; }

value=$(fw_printenv -n cut_value 2>/tmp/err)
status=$?
warned=no
grep -qx 'Warning: Bad CRC, using default environment' /tmp/err && warned=yes
echo "@@FOUND $status $warned $value@@"

# A large variable leaves no erase block of an image blank. Set on the
# blank flash of the first boot, or again after a cut left one copy to the
# default, it is also a change before the measured one, so that with two
# copies every cut finds both written.
if ! fw_printenv cut_fill >/dev/null 2>&1; then
  fw_setenv cut_fill "$(head -c "$fill" /dev/zero | tr '\0' x)" 2>/dev/null
fi
started=$(uptime_now)
fw_setenv cut_value "b$boot-next" 2>/tmp/err
status=$?
[ "$status" -eq 0 ] || cat /tmp/err
took=$(echo "$started $(uptime_now)" | awk '{ print $2 - $1 }')
echo "@@NEXT $status $(fw_printenv -n cut_value 2>/dev/null)@@"
[ "$loop" = yes ] || exit 0

echo "@@ARM-POWER-CUT $took@@"
i=1
# The cut comes within a few changes; the bound only keeps a missing cut
# from looping until the host's timeout.
while [ "$i" -le 8 ]; do
  if ! fw_setenv cut_value "b$boot-$i" 2>/tmp/err; then
    echo "@@LOOP-FAILED b$boot-$i $(tr '\n' ' ' </tmp/err)@@"
    exit 1
  fi
  echo "@@DONE b$boot-$i@@"
  i=$((i + 1))
done
exit 1
