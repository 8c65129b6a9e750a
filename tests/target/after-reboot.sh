# Sourced by scenarios.sh on the second boot (run-scenarios.sh boots twice
# over one NOR backing file): the copies at the top of the SPI NOR that the
# first boot left keep taking changes. qemu's chip keeps no protection
# across boots, so here the store finds it unlocked; a real chip keeps its
# protection bits through a power cycle, and what makes the next boot work
# there is that no change leaves a copy's lock spread over another copy.
echo "# after a reboot: two copies at the top of the SPI NOR"
config "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10" "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10"
run fw_printenv -n top_round
expect "after a reboot: the first boot's last change is read" "7/" "$out/$err"
for round in 8 9 10 11; do top_copies_round "$round"; done

echo "# after a reboot: the SD card's two copies"
wait_for /dev/mmcblk3
config "/dev/mmcblk3 -0x8000 0x4000 0x4000" "/dev/mmcblk3 -0x4000 0x4000 0x4000"
run fw_printenv -n host_check
expect "after a reboot: the first boot's last change to the SD card is read" "sd-card/" "$out/$err"
run fw_setenv sd_after reboot
expect "after a reboot: the SD card takes a change" "0/reboot/" "$status/$(fw_printenv -n sd_after)/$err"

echo "# $failures failed"
[ "$failures" -eq 0 ]
