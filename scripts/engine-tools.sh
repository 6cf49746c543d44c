#!/usr/bin/env bash
# Fetches the tools of the real-engine tests into a cache directory (default build/engine-tools,
# or the first argument) and does nothing when they are there already:
#   root/            Debian 12's docker.io, containerd, runc, tini, docker-registry and
#                    busybox-static, unpacked with dpkg -x (no maintainer scripts run)
#   docker-config/   a DOCKER_CONFIG directory whose cli-plugins/docker-compose is Compose v2
#                    (Debian 13's docker-compose package, a static binary)
# Packages come from the Debian archive that /etc/apt already uses, through private apt
# configurations with their own package lists and caches: the system's apt sources and state
# are never changed. Debian 13's engine packages are not used: its runc needs a newer glibc.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$(realpath -m "${1:-build/engine-tools}")
stamp="$dest/complete"
[ -f "$stamp" ] && exit 0

bookworm_packages=(docker.io containerd runc tini docker-registry busybox-static)
trixie_packages=(docker-compose)

# The archive (and its security archive) that the system's sources name, in either format.
sources_uris() {
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{for (i = 2; i <= NF; i++) print $i}'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      sed 's/\[[^]]*\]//' | awk '{print $2}'; } 2>/dev/null || true
}
mirror=$(sources_uris | grep -E '/debian/?$' | head -n1 || true)
security=$(sources_uris | grep -E '/debian-security/?$' | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-engine-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT

# private_apt <name> <sources.list lines...>: an apt configuration of its own under $work/<name>.
private_apt() {
  local dir="$work/$1"; shift
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts" "$dir/prefs" "$dir/debs"
  printf '%s\n' "$@" >"$dir/sources.list"
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/parts";
Dir::Etc::Preferences "$dir/prefs/none";
Dir::Etc::PreferencesParts "$dir/prefs";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
APT::Sandbox::User "root";
EOF
  APT_CONFIG="$dir/apt.conf" apt-get update -qq >/dev/null
}

# fetch <name> <packages...>: downloads the packages with that configuration and unpacks them.
fetch() {
  local name=$1 dir="$work/$1"; shift
  (cd "$dir/debs" && APT_CONFIG="$dir/apt.conf" apt-get download -qq "$@" >/dev/null)
  for deb in "$dir"/debs/*.deb; do
    dpkg -x "$deb" "$work/$name-root"
    dpkg-deb --showformat='${Package} ${Version}\n' -W "$deb" >>"$work/versions"
  done
}

echo "Fetching the real-engine test tools into $dest"
private_apt bookworm "deb [signed-by=$keyring] $mirror bookworm main" \
  "deb [signed-by=$keyring] $mirror bookworm-updates main" \
  "deb [signed-by=$keyring] $security bookworm-security main"
private_apt trixie "deb [signed-by=$keyring] $mirror trixie main"
fetch bookworm "${bookworm_packages[@]}"
fetch trixie "${trixie_packages[@]}"

rm -rf "$dest"
mkdir -p "$dest/docker-config/cli-plugins"
mv "$work/bookworm-root" "$dest/root"
install -m 0755 "$work/trixie-root/usr/libexec/docker/cli-plugins/docker-compose" \
  "$dest/docker-config/cli-plugins/docker-compose"
cp "$work/versions" "$dest/versions"
touch "$stamp"
