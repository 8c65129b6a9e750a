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
