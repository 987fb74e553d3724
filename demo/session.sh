#!/usr/bin/env bash
# Runs inside scripts/sandbox: makes the demo account (its section of the account file; its
# disks appear at its first start), runs the demo program and dcheck on it, an EXEC script, the
# SQL shell, and the order-entry program as two users at once in a private tmux server; with
# --shell then opens a shell on the account.
#
#   demo/session.sh BIN_DIR [--shell]
set -euo pipefail
bin=$1
shell=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p /home/system/disks/s/ovrin/config /home/demo /mnt/ramdisk
cat > /home/system/disks/s/ovrin/config/account.ini <<'INI'
[demo]
b_uid = 100
b_privlev = 4
b_lang = 0
INI
export PATH="$bin:$PATH" b_account=demo
cd /home/demo

echo "== the demo program on the demo account"
ovdemo copy "sales.cus:a" "(rep" -x "\"Kept Case\""
echo
echo "== dcheck checks the keyed file the program wrote"
dcheck /home/demo/disks/s/stock
echo
echo "== an EXEC script on the same account: built-in functions and a loop"
cat > /home/demo/report.ex <<'EX'
; Functions are evaluated in assignments; command lines expand variables. Each command line is
; shown before it runs (in lower case, as commands are run).
&K = &EXIST "/stock:s"
&A = &SYSTEM ACCOUNT
ECHO keyed file stock:s found, kind &K, on account &A
&I = 0
&WHILE &I < 3
&I = &I + 1
&W = &CAT "item-" &SUB "ABCDEF" &I &I
ECHO pass &I: &W
&WEND
&T = &SYSTEM TODAY
ECHO today is &T
EX
ovexec report.ex
echo
echo "== the SQL shell on the same account: a database made, rows written, changed and read back;"
echo "   a child table whose rows go with their item, and a trigger that logs each order"
# The account's databases keep their schema files in the folder ovql of drive s.
mkdir -p /home/demo/disks/s/ovql
cat > /home/demo/disks/s/shop.sql <<'SQL'
CREATE DATABASE IF NOT EXISTS shop;
USE shop;
CREATE TABLE IF NOT EXISTS items (id INT NOT NULL AUTO_INCREMENT, name VARCHAR(20),
  price DECIMAL(8,2), PRIMARY KEY (id));
INSERT INTO items (name, price) VALUES ('bolt', 0.25), ('nut', 0.10), ('washer', 0.05);
UPDATE items SET price = 0.20 WHERE name = 'nut';
SELECT id, name, price FROM items ORDER BY price DESC;
SELECT COUNT(*), SUM(price) FROM items;
DELETE FROM items WHERE name = 'washer';
SELECT * FROM items;
CREATE TABLE IF NOT EXISTS orders (oid INT NOT NULL, item INT, qty INT, PRIMARY KEY (oid),
  CONSTRAINT fk_item FOREIGN KEY (item) REFERENCES items (id) ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS log (n INT NOT NULL AUTO_INCREMENT, what VARCHAR(40), PRIMARY KEY (n));
CREATE TRIGGER order_log AFTER INSERT ON orders FOR EACH ROW INSERT INTO log (what) VALUES (new.qty);
INSERT INTO orders VALUES (1, 1, 100), (2, 2, 50), (3, 1, 20);
SELECT * FROM orders;
DELETE FROM items WHERE name = 'bolt';
SELECT * FROM orders;
SELECT * FROM log;
SQL
# Statement files are named as the system names files: relative to the drive folder we stand in.
(cd /home/demo/disks/s && ovql -f shop.sql </dev/null)
echo "(the schema it wrote: disks/s/ovql/shop.schema)"
echo
echo "== the order-entry program: two users at once on the same files, each in a pane (80 x 25)"
echo "   of a private tmux server; user 1 runs the build with decimal reals and spools its report,"
echo "   user 2 the build with binary reals and prints straight to the print command"
# The print command's stand-in (demo/ovlp): it puts its arguments, one a line, and a copy of the
# report in the printer's tray /home/demo/printer, and removes the print file it was handed.
mkdir -p /tmp/.sandbox/bin /home/system/disks/s/ovrin/spooler /home/demo/disks/s
install -m 755 "$here/ovlp" /tmp/.sandbox/bin/ovlp
export b_prt1=lp0
(cd /home/demo/disks/s && orders_bcd SETUP)
tm() { tmux -S /tmp/.sandbox/orders.tmux -f /dev/null "$@"; }
# A user's program, started in the account's drive s with the terminal the window manager knows.
user() {
  tm new-session -d -s "user$1" -x 80 -y 25 "cd /home/demo/disks/s && env PATH='/tmp/.sandbox/bin:$PATH' \
TERM=screen-256color LC_ALL=C.UTF-8 $2; echo '(the program ended)'; exec sleep 100000"
}
# User N's screen without blanks at the line ends and blank lines at its end.
screen() {
  tm capture-pane -p -t "user$1" | awk '{ sub(/ +$/, ""); line[NR] = $0; if ($0 != "") last = NR }
    END { for (i = 1; i <= last; i++) print line[i] }'
}
# Waits for the text on user N's screen; a demo that stalls says where.
await() {
  local deadline=$((SECONDS + 30)) shown
  for (( ; ; )); do
    shown=$(screen "$1")
    [[ $shown == *"$2"* ]] && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "the demo stalled: user $1's screen never showed \"$2\":"
      echo "$shown"
      tm kill-server
      exit 1
    fi
    sleep 0.05
  done
}
keys() {
  local n=$1
  shift
  tm send-keys -t "user$n" "$@"
}
show() {
  echo
  echo "-- $2"
  screen "$1"
}
user 1 "b_spool=1 orders_bcd"
user 2 "orders_ieee"
await 1 Quit
await 2 Quit
# Keys a user types ahead are read in order: a wait is needed only where the other user must
# have got somewhere first. User 1 picks the customer item by its letter and takes customer
# 1001 under its lock.
keys 1 c 1001 Enter
await 1 "Credit limit: 5000"
keys 2 c 1001 Enter
await 2 "R retry"
show 2 "user 2 asks for customer 1001 while user 1 edits it: after the lock time-out the message names user 1's session"
keys 1 7500 Enter
await 1 "written"
keys 2 r Enter
await 2 "Credit limit: 7500"
show 2 "user 1 wrote the record back: user 2's retry reads it with user 1's credit limit"
keys 2 Enter
keys 1 c 1002 Enter
await 1 "Credit limit: 2000"
keys 2 c 1002 Enter
await 2 "Customer 1002 is in use"
keys 2 w Enter
await 2 "Waiting until"
keys 1 900 Enter
await 2 "Credit limit: 900"
show 2 "user 2 chose to wait for customer 1002: the read ends as soon as user 1 writes the record"
keys 2 Enter
# Both users enter an order: the numbers come from the one shared counter record.
keys 1 n 1001 Enter Bolts Enter 100 Enter
await 1 "Order 0001 entered"
keys 2 n 1002 Enter Nuts Enter 250 Enter
await 2 "Order 0002 entered"
show 2 "user 2's order took the counter's next number after user 1's order 0001"
keys 1 p
await 1 "Report ORDERS on prt1"
show 1 "user 1 printed the report with spooling on: it waits in the spooler's queue"
keys 2 p
await 2 "Report ORDERS on prt1"
keys 1 q
keys 2 q
await 1 "(the program ended)"
await 2 "(the program ended)"
tm kill-server
echo
echo "-- the spooler's queue record of user 1's report (orders_bcd QUEUE lists the queue)"
(cd /home/demo/disks/s && orders_bcd QUEUE)
echo
echo "-- user 2 printed with spooling off: the arguments the print command got, one a line"
cat /home/demo/printer/ovlp.args
echo
echo "-- and the report it was handed, in the printer's tray (/home/demo/printer/ovlp.printed)"
cat /home/demo/printer/ovlp.printed
echo
# The print command removes each print file it has printed; one it could not print stays, and
# the program names it.
left=$(find /tmp -maxdepth 1 -type f -name 'prt*_*' | sort)
echo "-- print files left in /tmp: ${left:-none}"
echo

echo "== the demo account after start-up"
ls -l /home/demo/disks /home/demo/disks/s
echo

if [ "$shell" != --shell ]; then
  echo "Next: scripts/demo --shell opens a shell on this account (ovdemo, orders_bcd, orders_ieee, dcheck, ovexec, ovql and the print stand-in ovlp on PATH);"
  echo "scripts/test runs every test; README.md says what stands."
  exit 0
fi

# The shell's home is the demo account's home inside the sandbox: the shell's history, and what
# programs started from it keep in their home, go with the sandbox instead of landing in the
# host's /root. A shell started later reads the same set-up: bash from ~/.bashrc, a login shell (tmux starts one in each new
# pane, after /etc/profile has set PATH anew) from ~/.profile. The print command's stand-in
# comes first on PATH: reports printed with spooling off land in /home/demo/printer.
export HOME=/home/demo SHELL=/bin/bash
# A tmux this was started from is out of the sandbox's reach: the shell's tmux is a server of its own.
unset TMUX TMUX_PANE
printf "export PATH='%s' b_account=demo b_prt1=lp0\n" "/tmp/.sandbox/bin:$PATH" > /home/demo/.profile
cat >> /home/demo/.profile <<'PROFILE'
if [ -n "${BASH_VERSION:-}" ]; then
  case $- in *i*) . "$HOME/.bashrc" ;; esac
fi
PROFILE
{
  grep '^export PATH=' /home/demo/.profile
  echo "PS1='ovrin-demo:\\w\\$ '"
} > /home/demo/.bashrc
cat <<'TEXT'
== a shell on the demo account, inside the sandbox
Programs started here run on account "demo" (b_account=demo): its drives are
under /home/demo/disks (s, and m on the RAM disk), the account file is
/home/system/disks/s/ovrin/config/account.ini. Try:
  ovdemo                      start-up report and the demo's files again
  (cd disks/s && orders_bcd)  the order-entry program (orders_ieee: the other
                              build); a second one beside it meets its locks:
                              tmux, then Ctrl-b % (its screen needs 80 x 19,
                              two side by side 161 columns: on a smaller
                              terminal Ctrl-b c opens a second window, Ctrl-b
                              n goes from one to the other).
                              Its report goes to the print command's stand-in
                              (arguments and report in /home/demo/printer) or,
                              with b_spool=1, to the spooler's queue:
                              orders_bcd QUEUE lists it
  ovexec report.ex            the EXEC script again (edit it: report.ex)
  (cd disks/s && ovql)        the SQL shell (USE shop; SELECT * FROM items;)
  dcheck disks/s/stock        check the keyed file (-h its structure, -b
                              rebuild its index)
  ls -l disks/s               the account's files
Everything here (/home, /tmp, /mnt, /dev/shm) is private to this shell and
goes when it ends: type exit to leave.
TEXT
exec bash -i
