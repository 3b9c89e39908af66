#!/bin/sh
# Installs the Debian packages named as arguments that are missing; without the rights, prints the command that would.
missing=""
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
command="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with: sudo apt-get update && sudo $command" >&2
  exit 1
fi
echo "Installing$missing"
(apt-get update -qq && DEBIAN_FRONTEND=noninteractive $command -qq) >/dev/null || exit 1
