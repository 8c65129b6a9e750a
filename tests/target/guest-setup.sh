# Sourced in the guest by the payload's run.sh (busybox sh): the programs of
# /payload/bin on the PATH, and the armhf libraries that came along for the
# dynamically linked ones.
export PATH=/payload/bin:$PATH
if [ -d /payload/lib ]; then
  ln -sf /payload/lib/ld-linux-armhf.so.3 /lib/ld-linux-armhf.so.3
  export LD_LIBRARY_PATH=/payload/lib
fi
