#!/usr/bin/env bash
# Prints the Debian mirror the machine's apt sources name: the first "URIs:" of a deb822
# file that ends in /debian (not the security archive), or the first URI of a plain "deb"
# line. The project's fetches and chroots use it, so no archive address is written down.
set -euo pipefail

for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  while read -r key value _; do
    if [ "$key" = "URIs:" ] && [[ "$value" != *security* ]] && [[ "$value" == */debian ]]; then
      echo "$value"
      exit 0
    fi
  done < "$f"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  mirror=$(awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i !~ /^\[/ && $i ~ /:\/\//) { print $i; exit } }' "$f")
  if [ -n "$mirror" ]; then
    echo "$mirror"
    exit 0
  fi
done
echo "debian-mirror: no Debian mirror found in the apt sources" >&2
exit 1
