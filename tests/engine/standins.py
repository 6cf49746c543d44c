"""The stand-in images of the real-engine tests: one small file system for every service of the
compose files, so that the stack runs without the real images and without the internet.

It holds Debian's busybox-static with its applets and small scripts: each service serves HTTP
200 on its ports with busybox httpd and says so in its log, the health-check commands of the
compose files (pg_isready, curl, mc) ask those ports (and fail while a file /tmp/unhealthy
exists in the container, a switch for the tests), and the TLS front end serves the certificate
mounted from the install directory on 443 with openssl s_server (copied in with the libraries it loads). Every entry
program traps SIGTERM: a first process that ignores it makes `docker compose down` wait out the
10-second grace period of each container.
"""

import hashlib
import io
import json
import os
import shutil
import subprocess
import tarfile

# Every image the compose files name (the server's test image too), with what the stand-in
# runs when compose gives no command of its own: the ports it serves over plain HTTP.
IMAGES = {
    "dravisk/kelvane:1.2-private": ["standin", "8080", "8081"],
    "dravisk/kelvane:1.2-private-test": ["standin", "8080", "8081"],
    "dravisk/kelvane-postgres:1.0-private": ["postgres"],
    "dravisk/kelvane-rabbitmq:1.0-private": ["standin", "5672"],
    "dravisk/kelvane-registry:1.0-private": ["standin", "8761"],
    "dravisk/kelvane-ocr:1.0-private": ["standin", "8000"],
    "dravisk/kelvane-mthml-converter:1.0-private": ["standin", "5599"],
    "dravisk/kelvane-zipkin:1.0-private": ["standin", "9411"],
    "dravisk/kelvane-logstash:1.0-private": ["standin", "5000"],
    "dravisk/kelvane-webserver:1.0-private": ["standin-tls"],
    "dravisk/kelvane-minio:1.0-private": ["minio", "server", "/data"],
    "dravisk/kelvane-elasticsearch:1.0-private": ["standin", "9200"],
    "dravisk/kelvane-wud:1.0-private": ["standin", "3000"],
}

# The stand-in's programs. `standin` serves HTTP 200 on every port given until SIGTERM.
SCRIPTS = {
    "standin": """#!/bin/sh
pids=
trap 'kill $pids 2>/dev/null; exit 0' TERM INT
echo "standin: serving HTTP on $*"
for port in "$@"; do
  httpd -f -p "$port" -h /www &
  pids="$pids $!"
done
wait
""",
    # The front end: the mounted certificate on 443, plain HTTP on 7001.
    "standin-tls": """#!/bin/sh
trap 'kill $tls $web 2>/dev/null; exit 0' TERM INT
openssl s_server -quiet -www -accept 443 -cert /etc/ssl/certs/server.crt \\
  -key /etc/ssl/private/server.key </dev/null &
tls=$!
httpd -f -p 7001 -h /www &
web=$!
wait
""",
    "postgres": "#!/bin/sh\nexec standin 5432\n",
    "minio": "#!/bin/sh\nexec standin 9000 9001\n",
    "pg_isready": "#!/bin/sh\n[ ! -e /tmp/unhealthy ] || exit 1\n"
                  "exec wget -q -O /dev/null http://127.0.0.1:5432/\n",
    "mc": """#!/bin/sh
[ "$*" = "ready local" ] || exit 2
[ ! -e /tmp/unhealthy ] || exit 1
exec wget -q -O /dev/null http://127.0.0.1:9000/
""",
    # curl [-f] [-u user:password] URL; a -u must carry the password the container was given.
    "curl": """#!/bin/sh
[ ! -e /tmp/unhealthy ] || exit 1
while [ $# -gt 1 ]; do
  case $1 in
    -f) ;;
    -u) shift; [ "$1" = "elastic:$ELASTIC_PASSWORD" ] || exit 22 ;;
    *) exit 2 ;;
  esac
  shift
done
exec wget -q -O /dev/null "$1"
""",
}
# Paths the health checks ask for; busybox httpd ignores the query.
PAGES = ("index.html", "management/health", "ping", "_cluster/health")



def build_archive(path, registry, busybox):
    """Writes an archive for `docker load` holding every image of IMAGES, named for
    `registry`: one shared layer (the stand-in's file system) and one configuration per image
    (its command). Returns the names."""
    layer = path + ".layer"
    _build_rootfs(layer, busybox)
    with open(layer, "rb") as f:
        diff_id = "sha256:" + hashlib.sha256(f.read()).hexdigest()
    manifest, configs = [], {}
    for name, cmd in IMAGES.items():
        config = json.dumps({
            "architecture": "amd64", "os": "linux",
            "config": {"Env": ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"],
                       "Cmd": cmd},
            "rootfs": {"type": "layers", "diff_ids": [diff_id]},
        }).encode()
        config_name = hashlib.sha256(config).hexdigest() + ".json"
        configs[config_name] = config
        manifest.append({"Config": config_name, "RepoTags": ["%s/%s" % (registry, name)],
                         "Layers": ["layer.tar"]})
    with tarfile.open(path, "w") as tar:
        tar.add(layer, "layer.tar")
        for config_name, config in configs.items():
            _add_file(tar, config_name, config)
        _add_file(tar, "manifest.json", json.dumps(manifest).encode())
    os.remove(layer)
    return [entry["RepoTags"][0] for entry in manifest]


def _add_file(tar, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size, info.mode = len(data), mode
    tar.addfile(info, io.BytesIO(data))


def _build_rootfs(tarball, busybox):
    """The stand-in's file system as a tarball: busybox with its applets, the scripts, the web
    pages, and openssl with the libraries it loads."""
    applets = subprocess.run([busybox, "--list-full"], capture_output=True, text=True,
                             check=True).stdout.split()
    openssl = shutil.which("openssl")
    libraries = []
    for line in subprocess.run(["ldd", openssl], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        parts = line.split()
        path = parts[2] if "=>" in parts and len(parts) > 2 else parts[0]
        if path.startswith("/"):
            libraries.append(path)

    def add_dir(tar, name, mode=0o755):
        info = tarfile.TarInfo(name)
        info.type, info.mode = tarfile.DIRTYPE, mode
        tar.addfile(info)

    with tarfile.open(tarball, "w") as tar:
        for d in ("bin", "sbin", "usr", "usr/bin", "usr/sbin", "usr/local", "usr/local/bin",
                  "etc", "etc/ssl", "etc/ssl/certs", "etc/ssl/private", "www",
                  "www/management", "www/_cluster", "data", "var", "var/run"):
            add_dir(tar, d)
        add_dir(tar, "tmp", 0o1777)
        tar.add(busybox, "bin/busybox")
        for applet in applets:
            if applet != "bin/busybox":
                info = tarfile.TarInfo(applet)
                info.type, info.linkname = tarfile.SYMTYPE, "/bin/busybox"
                tar.addfile(info)
        for name, text in SCRIPTS.items():
            _add_file(tar, "usr/local/bin/" + name, text.encode(), 0o755)
        _add_file(tar, "usr/bin/init-bucket.sh", b"#!/bin/sh\nexit 0\n")
        for page in PAGES:
            _add_file(tar, "www/" + page, b"ok\n")
        _add_file(tar, "etc/passwd", b"root:x:0:0:root:/:/bin/sh\n")
        _add_file(tar, "etc/group", b"root:x:0:\n")
        tar.add(openssl, "usr/bin/openssl")
        for lib in libraries:
            tar.add(os.path.realpath(lib), lib.lstrip("/"))
