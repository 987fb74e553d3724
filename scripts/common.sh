# Sourced by scripts/demo, scripts/test and scripts/sandbox: the root check and progress lines.

# Everything these scripts run goes through the sandbox, and only root can make its private
# mount and network namespaces: say so at once instead of failing after a long build.
ov_need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "$1: must be run as root: the sandbox it runs programs in needs private mount and network namespaces, which only root can create" >&2
    exit 1
  fi
}

# One progress line, with the time since the script started.
ov_stage() {
  printf '%s [%d:%02d] %s\n' "$ov_name" $((SECONDS / 60)) $((SECONDS % 60)) "$*"
}
