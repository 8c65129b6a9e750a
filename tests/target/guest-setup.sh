# Sourced in the guest by the payload's run.sh (busybox sh): the programs of
# /payload/bin on the PATH, the armhf libraries that came along for the
# dynamically linked ones, and the helpers the checks share. "ok - ..." and
# "not ok - ..." lines report each check; $failures counts the failed ones.
export PATH=/payload/bin:$PATH
if [ -d /payload/lib ]; then
  ln -sf /payload/lib/ld-linux-armhf.so.3 /lib/ld-linux-armhf.so.3
  export LD_LIBRARY_PATH=/payload/lib
fi

failures=0
ok() { echo "ok - $*"; }
not_ok() { echo "not ok - $*"; failures=$((failures + 1)); }
# expect DESCRIPTION EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1: expected '$2', got '$3'"; fi
}
# wait_for NODE: until the device node exists (the SD card probes while
# the payload starts), at most about 10 s; polls by count, since a sleep of
# 0.1 s takes some 0.3 s in this guest.
wait_for() {
  tries=0
  while [ ! -e "$1" ] && [ $tries -lt 30 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -e "$1" ] || not_ok "$1 appeared"
}
# config LINE...: the lines as /etc/fw_env.config.
config() { printf '%s\n' "$@" >/etc/fw_env.config; }
# run COMMAND...: its standard output, standard error and exit status in
# $out, $err and $status.
run() {
  "$@" >/tmp/out 2>/tmp/err
  status=$?
  out=$(cat /tmp/out)
  err=$(cat /tmp/err)
}
