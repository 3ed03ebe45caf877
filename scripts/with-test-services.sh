#!/usr/bin/env bash
# Runs a command with every service Corvane's tests use, inside a private network namespace so
# that nothing collides with the machine and sshd can own 127.0.0.1:22:
#   PostgreSQL 15 (SSL on, certificate from the harness's own CA), MariaDB (one server with TLS,
#   one without), OpenSSH sshd
#   (127.0.0.1:22 with SFTP, 127.0.0.2:22 without, 127.0.0.30:22 keyboard-interactive only, and
#   a bastion at 10.201.0.2:22 that alone reaches an inner sshd),
#   the MongoDB-wire server, an HTTP(S) server,
#   and a D-Bus session with an unlocked keyring.
# The tests learn where everything is from CORVANE_TEST_* variables. Every service is stopped
# by its own pid when the command ends, fails or is interrupted.
# With CI=true a service that does not come up fails the run; otherwise it is left out and the
# tests that need it say so.
#
# Usage: scripts/with-test-services.sh COMMAND [ARG...]   (as root; run install-deps.sh first)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
if [ -z "${CORVANE_IN_NETNS:-}" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "with-test-services.sh needs root (private network namespace, test user)" >&2
        exit 2
    fi
    exec unshare -n env CORVANE_IN_NETNS=1 bash "${BASH_SOURCE[0]}" "$@"
fi

ip link set lo up

work="$(mktemp -d /tmp/corvane-services.XXXXXX)"
chmod 755 "$work"
ssh_user="corvane_t$$"
pids=()        # services we started directly: "name:pid"
pg_data=""
kbd_pam_file="" # the PAM file of the keyboard-interactive sshd, removed at the end
failed=()

log() { printf '[services] %s\n' "$*" >&2; }

stop_pid() { # name pid: TERM, wait up to 10 s, then KILL
    local name=$1 pid=$2 i
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        # reap our own children so kill -0 sees them gone
        wait "$pid" 2>/dev/null
        sleep 0.1
    done
    log "$name ($pid) did not stop; killing it"
    kill -KILL "$pid" 2>/dev/null
}

cleanup() {
    local entry
    trap - EXIT INT TERM
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        entry=${pids[$i]}
        stop_pid "${entry%%:*}" "${entry##*:}"
    done
    if [ -n "$pg_data" ] && [ -f "$pg_data/postmaster.pid" ]; then
        stop_pid postgres "$(head -n1 "$pg_data/postmaster.pid")"
    fi
    id "$ssh_user" >/dev/null 2>&1 && userdel "$ssh_user" 2>/dev/null
    [ -n "$kbd_pam_file" ] && rm -f "$kbd_pam_file"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

service_failed() {
    failed+=("$1")
    log "$1 did not start: $2"
    [ -n "${3:-}" ] && [ -f "$3" ] && tail -n 20 "$3" >&2
}

wait_for() { # tries command...: polls every 0.1 s
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# ---------------------------------------------------------------- private home and secrets
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
unset APPDATA
# The account's own ssh-agent stays out of reach: a test that wants one starts its own.
unset SSH_AUTH_SOCK SSH_AGENT_PID

start_keyring() {
    local out bus_pid keyring_pw
    if ! out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>&1); then
        service_failed keyring "dbus-daemon: $out"
        return
    fi
    export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$out")"
    bus_pid="$(sed -n 2p <<<"$out")"
    pids+=("dbus:$bus_pid")
    keyring_pw="$(openssl rand -hex 12)"
    printf '%s' "$keyring_pw" >"$work/keyring.pw"
    gnome-keyring-daemon --foreground --unlock --components=secrets \
        <"$work/keyring.pw" >"$work/keyring.log" 2>&1 &
    pids+=("gnome-keyring:$!")
    if wait_for 50 secret-tool store --label=probe corvane-harness probe <<<"probe" &&
        [ "$(secret-tool lookup corvane-harness probe)" = probe ]; then
        secret-tool clear corvane-harness probe
        export CORVANE_TEST_KEYRING=1
    else
        service_failed keyring "the Secret Service did not answer" "$work/keyring.log"
    fi
}

# ---------------------------------------------------------------- test certificates
# A test CA whose server certificates name DNS:localhost only, so that verify-full passes for
# the host name localhost and fails for 127.0.0.1; and an unrelated CA that issued none of them,
# for the tests of a wrong root.
make_test_ca() {
    local ca="$work/ca"
    mkdir -p "$ca" && chmod 755 "$ca"
    (
        set -e
        for name in ca other-ca; do
            openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -days 3650 -subj "/CN=Corvane test $name" \
                -addext "basicConstraints=critical,CA:TRUE" \
                -addext "keyUsage=critical,keyCertSign,cRLSign" \
                -keyout "$ca/$name.key" -out "$ca/$name.crt"
            chmod 644 "$ca/$name.crt"
        done
        printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
            "extendedKeyUsage=serverAuth" >"$ca/server.ext"
    ) >"$ca/openssl.log" 2>&1
}

issue_server_certificate() { # dir owner: writes server.crt/server.key there (key mode 600)
    local dir=$1 owner=$2 ca="$work/ca"
    [ -f "$ca/ca.crt" ] || return 1
    (
        set -e
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -subj /CN=localhost -keyout "$dir/server.key" -out "$dir/server.csr"
        openssl x509 -req -in "$dir/server.csr" -CA "$ca/ca.crt" -CAkey "$ca/ca.key" \
            -CAcreateserial -days 3650 -extfile "$ca/server.ext" -out "$dir/server.crt"
        chown "$owner": "$dir/server.key" "$dir/server.crt"
        chmod 600 "$dir/server.key"
    ) >>"$ca/openssl.log" 2>&1
}

# ---------------------------------------------------------------- PostgreSQL 15
# SSL on; the initdb "host" lines match connections with and without SSL alike.
start_postgres() {
    local bindir dir="$work/pg" pw
    bindir="$(pg_config --bindir 2>/dev/null)"
    [ -x "$bindir/initdb" ] || bindir=/usr/lib/postgresql/15/bin
    pw="$(openssl rand -hex 12)"
    mkdir -p "$dir" && chown postgres: "$dir" && chmod 700 "$dir"
    printf '%s\n' "$(openssl rand -hex 12)" >"$dir/superpw" && chown postgres: "$dir/superpw"
    if ! runuser -u postgres -- "$bindir/initdb" -D "$dir/data" -U postgres \
        --pwfile="$dir/superpw" -E UTF8 --locale=C.UTF-8 --auth-local=trust \
        --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
        service_failed postgres "initdb failed" "$dir/initdb.log"
        return
    fi
    if ! issue_server_certificate "$dir" postgres; then
        service_failed postgres "certificate generation failed" "$work/ca/openssl.log"
        return
    fi
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = 5432
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
log_statement = 'all'
CONF
    pg_data="$dir/data"
    if ! runuser -u postgres -- "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w start \
        >/dev/null 2>&1; then
        service_failed postgres "pg_ctl start failed" "$dir/log"
        return
    fi
    if ! runuser -u postgres -- psql -h "$dir" -p 5432 -U postgres -v ON_ERROR_STOP=1 -q \
        -c "CREATE ROLE corvane LOGIN CREATEDB PASSWORD '$pw'" \
        -c "CREATE DATABASE corvane_test OWNER corvane" >"$dir/setup.log" 2>&1; then
        service_failed postgres "creating the test role failed" "$dir/setup.log"
        return
    fi
    export CORVANE_TEST_PG_HOST=127.0.0.1 CORVANE_TEST_PG_PORT=5432 CORVANE_TEST_PG_USER=corvane
    export CORVANE_TEST_PG_PASSWORD="$pw" CORVANE_TEST_PG_DB=corvane_test
    export CORVANE_TEST_PG_CA="$work/ca/ca.crt"
    # The server's statement log: tests read what was (or was not) sent.
    export CORVANE_TEST_PG_LOG="$dir/log"
    # Tests that lose the server on purpose run this: a fast restart that returns once the
    # server takes connections again, so the tests after them find it as before.
    cat >"$dir/restart" <<SCRIPT
#!/bin/sh
exec runuser -u postgres -- "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -m fast -w restart
SCRIPT
    chmod 755 "$dir/restart"
    export CORVANE_TEST_PG_RESTART="$dir/restart"
}

# ---------------------------------------------------------------- MariaDB
# Two servers from one initial data folder: the main one on 3306 offers TLS with a certificate
# from the test CA (clients choose whether to use it), a plain one on 3307 offers no TLS at all,
# for the client's behaviour towards a server without it.
start_one_mariadb() { # name port data extra-args...: returns once it answers
    local name=$1 port=$2 data=$3 dir="$work/mysql"
    shift 3
    mariadbd --no-defaults --user=mysql --datadir="$data" --bind-address=127.0.0.1 \
        --port="$port" --socket="$dir/$name.sock" --pid-file="$dir/$name.pid" \
        --log-error="$dir/$name.log" --skip-name-resolve --skip-log-bin \
        --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 "$@" \
        >/dev/null 2>&1 &
    pids+=("$name:$!")
    if ! wait_for 300 mariadb-admin --no-defaults --socket="$dir/$name.sock" -u root ping; then
        service_failed mariadb "$name: no answer to ping" "$dir/$name.log"
        return 1
    fi
}

start_mariadb() {
    local dir="$work/mysql" pw name
    pw="$(openssl rand -hex 12)"
    mkdir -p "$dir" && chown mysql: "$dir"
    if ! mariadb-install-db --no-defaults --user=mysql --datadir="$dir/data" --skip-test-db \
        --auth-root-authentication-method=socket >"$dir/install.log" 2>&1; then
        service_failed mariadb "mariadb-install-db failed" "$dir/install.log"
        return
    fi
    cp -a "$dir/data" "$dir/data-plain"
    if ! issue_server_certificate "$dir" mysql; then
        service_failed mariadb "certificate generation failed" "$work/ca/openssl.log"
        return
    fi
    start_one_mariadb mariadb 3306 "$dir/data" --ssl-ca="$work/ca/ca.crt" \
        --ssl-cert="$dir/server.crt" --ssl-key="$dir/server.key" || return
    start_one_mariadb mariadb-plain 3307 "$dir/data-plain" --skip-ssl \
        --innodb-buffer-pool-size=24M || return
    for name in mariadb mariadb-plain; do
        if ! mariadb --no-defaults --socket="$dir/$name.sock" -u root \
            >>"$dir/setup.log" 2>&1 <<SQL; then
CREATE DATABASE corvane_test;
CREATE USER 'corvane'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER 'corvane'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL ON *.* TO 'corvane'@'127.0.0.1';
GRANT ALL ON *.* TO 'corvane'@'localhost';
SQL
            service_failed mariadb "$name: creating the test user failed" "$dir/setup.log"
            return
        fi
    done
    export CORVANE_TEST_MYSQL_HOST=127.0.0.1 CORVANE_TEST_MYSQL_PORT=3306
    export CORVANE_TEST_MYSQL_USER=corvane CORVANE_TEST_MYSQL_PASSWORD="$pw"
    export CORVANE_TEST_MYSQL_DB=corvane_test
    export CORVANE_TEST_MYSQL_CA="$work/ca/ca.crt" CORVANE_TEST_OTHER_CA="$work/ca/other-ca.crt"
    export CORVANE_TEST_MYSQL_PLAIN_PORT=3307
}

# ---------------------------------------------------------------- OpenSSH sshd
start_sshd() {
    local dir="$work/ssh" home="$work/sshhome/$ssh_user" pw addr conf
    pw="$(openssl rand -hex 12)"
    mkdir -p "$dir" /run/sshd
    id "$ssh_user" >/dev/null 2>&1 && userdel "$ssh_user"
    mkdir -p "$work/sshhome"
    chmod 755 "$work/sshhome"
    if ! useradd -M -d "$home" -s /bin/bash "$ssh_user" 2>"$dir/useradd.log"; then
        service_failed sshd "useradd failed" "$dir/useradd.log"
        return
    fi
    printf '%s:%s\n' "$ssh_user" "$pw" | chpasswd
    mkdir -p "$home/.ssh"
    ssh-keygen -q -t ed25519 -N '' -C corvane-host -f "$dir/host_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C corvane-test -f "$dir/client_ed25519"
    ssh-keygen -q -t ed25519 -N 'corvane-passphrase' -C corvane-test-enc \
        -f "$dir/client_ed25519_enc"
    cat "$dir/client_ed25519.pub" "$dir/client_ed25519_enc.pub" >"$home/.ssh/authorized_keys"
    chown -R "$ssh_user:" "$home"
    chmod 700 "$home" "$home/.ssh"
    chmod 600 "$home/.ssh/authorized_keys"

    for addr in 127.0.0.1 127.0.0.2; do
        conf="$dir/sshd_$addr.conf"
        cat >"$conf" <<CONF
Port 22
ListenAddress $addr
HostKey $dir/host_ed25519
PidFile $dir/sshd_$addr.pid
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
AllowUsers $ssh_user
AllowTcpForwarding local
LogLevel VERBOSE
CONF
        [ "$addr" = 127.0.0.1 ] && echo "Subsystem sftp internal-sftp" >>"$conf"
        # The locale of the client, as Debian's stock sshd_config takes it; the second
        # server refuses it, as a server without AcceptEnv does.
        [ "$addr" = 127.0.0.1 ] && echo "AcceptEnv LANG LC_*" >>"$conf"
        # A second port, for connections that name a port other than 22.
        [ "$addr" = 127.0.0.1 ] && echo "Port 2222" >>"$conf"
        if ! /usr/sbin/sshd -t -f "$conf" 2>"$dir/check.log"; then
            service_failed sshd "invalid configuration" "$dir/check.log"
            return
        fi
        /usr/sbin/sshd -D -f "$conf" -E "$dir/sshd_$addr.log" &
        pids+=("sshd-$addr:$!")
        if ! wait_for 100 ssh-keyscan -T 1 "$addr"; then
            service_failed sshd "no answer on $addr:22" "$dir/sshd_$addr.log"
            return
        fi
    done
    export CORVANE_TEST_SSH_HOST=127.0.0.1 CORVANE_TEST_SSH_NOSFTP_HOST=127.0.0.2
    export CORVANE_TEST_SSH_ALT_PORT=2222
    export CORVANE_TEST_SSH_USER="$ssh_user" CORVANE_TEST_SSH_PASSWORD="$pw"
    export CORVANE_TEST_SSH_HOME="$home"
    export CORVANE_TEST_SSH_KEY="$dir/client_ed25519"
    export CORVANE_TEST_SSH_KEY_ENCRYPTED="$dir/client_ed25519_enc"
    export CORVANE_TEST_SSH_HOST_KEY_PUB="$dir/host_ed25519.pub"
    export CORVANE_TEST_SSH_LOG="$dir/sshd_127.0.0.1.log"
}

# ---------------------------------------------------------------- keyboard-interactive sshd
# 127.0.0.30:22 logs in only through keyboard-interactive: PAM asks for a one-time code that a
# script of ours checks against a file, logs every question (so tests can count them) and
# replaces after each success. sshd names its PAM service after the program it was started
# as, so a link of our own selects a PAM file of our own; no system file changes.
start_kbd_sshd() {
    local dir="$work/ssh" service="corvane-kbd-$$" conf
    [ -n "${CORVANE_TEST_SSH_USER:-}" ] || return
    if [ ! -f /lib/x86_64-linux-gnu/security/pam_exec.so ] && ! ls /lib/*/security/pam_exec.so \
        >/dev/null 2>&1; then
        service_failed sshd-kbd "pam_exec.so not installed (libpam-modules)"
        return
    fi
    kbd_pam_file="/etc/pam.d/$service"
    openssl rand -hex 3 >"$dir/kbd_code"
    : >"$dir/kbd_asks"
    cat >"$dir/kbd_check.sh" <<'CHECK'
#!/bin/sh
# Reads the answer (pam_exec ends it with a NUL byte), logs the question, checks the code and
# replaces it after a success, as a one-time code is.
dir=$(dirname "$0")
answer=$(tr -d '\000')
echo "$PAM_USER" >>"$dir/kbd_asks"
[ -n "$answer" ] && [ "$answer" = "$(cat "$dir/kbd_code")" ] || exit 1
openssl rand -hex 3 >"$dir/kbd_code"
CHECK
    chmod 755 "$dir/kbd_check.sh"
    # pam_permit gives sshd's credential step the success that pam_exec does not report.
    cat >"$kbd_pam_file" <<PAM
auth required pam_exec.so expose_authtok quiet $dir/kbd_check.sh
auth optional pam_permit.so
account required pam_permit.so
session required pam_permit.so
password required pam_deny.so
PAM
    ln -sf /usr/sbin/sshd "$dir/$service"
    conf="$dir/sshd_kbd.conf"
    cat >"$conf" <<CONF
Port 22
ListenAddress 127.0.0.30
HostKey $dir/host_ed25519
PidFile $dir/sshd_kbd.pid
PasswordAuthentication no
PubkeyAuthentication no
KbdInteractiveAuthentication yes
UsePAM yes
AllowUsers $CORVANE_TEST_SSH_USER
AllowTcpForwarding local
Subsystem sftp internal-sftp
LogLevel VERBOSE
CONF
    if ! "$dir/$service" -t -f "$conf" 2>"$dir/check_kbd.log"; then
        service_failed sshd-kbd "invalid configuration" "$dir/check_kbd.log"
        return
    fi
    "$dir/$service" -D -f "$conf" -E "$dir/sshd_kbd.log" &
    pids+=("sshd-kbd:$!")
    if ! wait_for 100 ssh-keyscan -T 1 127.0.0.30; then
        service_failed sshd-kbd "no answer on 127.0.0.30:22" "$dir/sshd_kbd.log"
        return
    fi
    export CORVANE_TEST_SSH_KBD_HOST=127.0.0.30
    export CORVANE_TEST_SSH_KBD_CODE="$dir/kbd_code" CORVANE_TEST_SSH_KBD_ASKS="$dir/kbd_asks"
    export CORVANE_TEST_SSH_KBD_LOG="$dir/sshd_kbd.log"
}

# ---------------------------------------------------------------- jump hosts
# A second network namespace that only a bastion joins to ours: the bastion's sshd listens on
# 10.201.0.2 (reachable from here over a veth pair) and on 127.0.0.60/61 of that namespace; the
# inner sshd listens on 127.0.0.50 of that namespace, which nothing here can reach (here,
# 127.0.0.50 is our own loopback, where nothing listens). The inner host has a host key of its
# own, so each hop's key check is its own.
start_jump_sshd() {
    local dir="$work/ssh" holder ns conf name addrs
    [ -n "${CORVANE_TEST_SSH_USER:-}" ] || return
    unshare -n sleep infinity &
    holder=$!
    pids+=("jump-netns:$holder")
    ns="/proc/$holder/ns/net"
    wait_for 50 test -e "$ns"
    if ! ip link add cvjump0 type veth peer name cvjump1 2>"$dir/veth.log" \
        || ! ip link set cvjump1 netns "$holder" 2>>"$dir/veth.log"; then
        service_failed sshd-jump "no veth pair" "$dir/veth.log"
        return
    fi
    ip addr add 10.201.0.1/24 dev cvjump0
    ip link set cvjump0 up
    nsenter --net="$ns" sh -c 'ip link set lo up && ip addr add 10.201.0.2/24 dev cvjump1 &&
        ip link set cvjump1 up'
    ssh-keygen -q -t ed25519 -N '' -C corvane-inner -f "$dir/inner_ed25519"
    for name in bastion inner; do
        conf="$dir/sshd_$name.conf"
        if [ "$name" = bastion ]; then
            addrs="ListenAddress 10.201.0.2
ListenAddress 127.0.0.60
ListenAddress 127.0.0.61
HostKey $dir/host_ed25519"
        else
            addrs="ListenAddress 127.0.0.50
HostKey $dir/inner_ed25519
Subsystem sftp internal-sftp"
        fi
        cat >"$conf" <<CONF
Port 22
$addrs
PidFile $dir/sshd_$name.pid
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
AllowUsers $CORVANE_TEST_SSH_USER
AllowTcpForwarding local
LogLevel VERBOSE
CONF
        if ! /usr/sbin/sshd -t -f "$conf" 2>"$dir/check_$name.log"; then
            service_failed sshd-jump "invalid $name configuration" "$dir/check_$name.log"
            return
        fi
        nsenter --net="$ns" /usr/sbin/sshd -D -f "$conf" -E "$dir/sshd_$name.log" &
        pids+=("sshd-$name:$!")
    done
    if ! wait_for 100 ssh-keyscan -T 1 10.201.0.2 \
        || ! wait_for 100 nsenter --net="$ns" ssh-keyscan -T 1 127.0.0.50; then
        service_failed sshd-jump "no answer from the bastion or the inner host" \
            "$dir/sshd_bastion.log"
        return
    fi
    # Two more names of the bastion, from inside only: a chain of three distinct hops.
    export CORVANE_TEST_SSH_BASTION_HOST=10.201.0.2 CORVANE_TEST_SSH_BASTION_INSIDE=127.0.0.60
    export CORVANE_TEST_SSH_BASTION_INSIDE_2=127.0.0.61
    export CORVANE_TEST_SSH_INNER_HOST=127.0.0.50
    export CORVANE_TEST_SSH_INNER_HOST_KEY_PUB="$dir/inner_ed25519.pub"
    export CORVANE_TEST_SSH_BASTION_LOG="$dir/sshd_bastion.log"
    export CORVANE_TEST_SSH_INNER_LOG="$dir/sshd_inner.log"
}

# ---------------------------------------------------------------- MongoDB-wire server
start_mongo() {
    local dir="$root/.deps/mongo-wire"
    if [ ! -f "$dir/.complete" ]; then
        service_failed mongo "not installed: run scripts/install-deps.sh"
        return
    fi
    node "$here/mongo_wire_server.mjs" "$dir/congodb" 27017 >"$work/mongo.log" 2>&1 &
    pids+=("mongo-wire:$!")
    if ! wait_for 100 grep -q '^PORT ' "$work/mongo.log"; then
        service_failed mongo "no PORT line" "$work/mongo.log"
        return
    fi
    export CORVANE_TEST_MONGO_URI="mongodb://127.0.0.1:27017/?serverSelectionTimeoutMS=3000"
}

# ---------------------------------------------------------------- HTTP(S) server
start_http() {
    local dir="$work/http"
    mkdir -p "$dir"
    if ! openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=localhost \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" >"$dir/openssl.log" 2>&1; then
        service_failed http "certificate generation failed" "$dir/openssl.log"
        return
    fi
    # A third server wants client certificates: its own and the client's come from the test CA.
    local mutual=()
    mkdir -p "$dir/mtls"
    if issue_server_certificate "$dir/mtls" root && (
        set -e
        printf '%s\n' "basicConstraints=CA:FALSE" "extendedKeyUsage=clientAuth" >"$dir/mtls/client.ext"
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -subj "/CN=corvane test client" -keyout "$dir/mtls/client.key" -out "$dir/mtls/client.csr"
        openssl x509 -req -in "$dir/mtls/client.csr" -CA "$work/ca/ca.crt" -CAkey "$work/ca/ca.key" \
            -CAcreateserial -days 3650 -extfile "$dir/mtls/client.ext" -out "$dir/mtls/client.crt"
    ) >>"$dir/openssl.log" 2>&1; then
        mutual=("$dir/mtls/server.crt" "$dir/mtls/server.key" "$work/ca/ca.crt")
    fi
    python3 -u "$here/test_http_server.py" "$dir/cert.pem" "$dir/key.pem" "${mutual[@]}" \
        >"$dir/ports" 2>"$dir/log" &
    pids+=("http:$!")
    if ! wait_for 100 grep -q '^HTTPS ' "$dir/ports"; then
        service_failed http "no ports printed" "$dir/log"
        return
    fi
    export CORVANE_TEST_HTTP_URL="http://127.0.0.1:$(awk '$1=="HTTP"{print $2}' "$dir/ports")"
    export CORVANE_TEST_HTTPS_URL="https://localhost:$(awk '$1=="HTTPS"{print $2}' "$dir/ports")"
    export CORVANE_TEST_CA="$dir/cert.pem"
    if [ "${#mutual[@]}" -gt 0 ]; then
        export CORVANE_TEST_MTLS_URL="https://localhost:$(awk '$1=="MTLS"{print $2}' "$dir/ports")"
        export CORVANE_TEST_MTLS_CA="$work/ca/ca.crt"
        export CORVANE_TEST_CLIENT_CERT="$dir/mtls/client.crt" CORVANE_TEST_CLIENT_KEY="$dir/mtls/client.key"
    else
        service_failed http-mtls "client certificate generation failed" "$dir/openssl.log"
    fi
}

start_keyring
make_test_ca || service_failed certificates "openssl failed" "$work/ca/openssl.log"
start_postgres
start_mariadb
start_sshd
start_kbd_sshd
start_jump_sshd
start_mongo
start_http

if ((${#failed[@]})); then
    if [ "${CI:-}" = true ]; then
        log "services missing under CI: ${failed[*]}"
        exit 1
    fi
    log "continuing without: ${failed[*]} (their tests will be skipped)"
fi
log "all services up in $work"
env | grep -E '^CORVANE_TEST_' | sort >"$work/env"

# In the background so that a TERM or INT reaches the traps at once instead of after the command.
"$@" <&0 &
command_pid=$!
pids+=("command:$command_pid")
wait "$command_pid"
rc=$?
exit "$rc"
