#!/bin/sh
# The cost of noting a family's change whole before its first write: one statement's CPU time, ours
# and a peer build's (an earlier build of ours) interleaved round by round, on a family just
# rebuilt from the same files each time. Run inside scripts/sandbox (it writes an account under
# /home); both builds are Release trees with bin/ovql and lib/.
#   scripts/sandbox --keep $PWD/build/release --keep /path/to/peer/build \
#       bench/ovql_write/plans.sh $PWD/build/release /path/to/peer/build [rounds]
# Lines: K5000  UPDATE par SET id = 12 WHERE id = 20, 5 000 children (ON UPDATE CASCADE): a plan
#               larger than a step slot
#        D5000  DELETE FROM par WHERE id = 20, the same family (ON DELETE CASCADE)
#        K10    1 000 statements UPDATE par SET id = N + 100000 WHERE id = N, 10 children each
#        D10    DELETE FROM par over 1 000 parents with 10 children each
# Each prints both sides' CPU seconds (user and system, of the whole ovql process; min and median),
# which a machine shared with other work disturbs far less than the time on the clock, and ratio =
# peer time / our time. Every run's result is checked (children moved or gone); a wrong one ends with status 1.
set -u
OURS=${1:?ours}; PEER=${2:?peer}; ROUNDS=${3:-5}
home=/home/ovq; data=$home/disks/s/data; keep=$(mktemp -d)
mkdir -p /home/system/disks/s/ovrin/config $home/disks/s/ovql "$data"
printf '[ovq]\nb_uid = 500\nb_privlev = 5\n' >/home/system/disks/s/ovrin/config/account.ini
E="env -i PATH=/usr/bin:/bin HOME=$home TERM=dumb TZ=UTC LANG=C.UTF-8 PWD=$data b_account=ovq"
kids() { awk -v p=$1 -v a=$2 -v z=$3 'BEGIN{printf "INSERT INTO chl VALUES "; for(k=a;k<=z;k++) printf "%s(%d,%d,%d)", (k>a?",":""), p, k, 100000+k; print ";"}'; }
make() {  # make NAME: the family's files, kept as a template
    rm -rf $home/disks/s/ovql/* "$data"/*
    { echo "CREATE DATABASE shop; USE shop;"
      echo "CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code));"
      echo "CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v), CONSTRAINT fk FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"
      if [ $1 = big ]; then
          echo "INSERT INTO par VALUES (20, 's4'), (5, 'b');"
          i=1; while [ $i -le 5000 ]; do kids 20 $i $((i + 499)); i=$((i + 500)); done
      else
          p=1; while [ $p -le 1000 ]; do echo "INSERT INTO par VALUES ($p, 'c$p');"; kids $p 1 10; p=$((p + 1)); done
      fi; } >"$data/make.sql"
    ( cd "$data" && $E LD_LIBRARY_PATH=$OURS/lib "$OURS/bin/ovql" -f make.sql </dev/null >"$data/make.out" 2>&1 )
    [ -s "$data/make.out" ] && { echo "making the family said: $(head -c 300 "$data/make.out")"; exit 1; }
    tar -C $home/disks/s -cf "$keep/$1.tar" ovql data
}
make big; make small
run() {  # run TEMPLATE BUILD STATEMENTS CHECK WANT: seconds
    rm -rf $home/disks/s/ovql $home/disks/s/data; tar -C $home/disks/s -xf "$keep/$1.tar"
    printf 'USE shop;\n%s\n' "$3" >"$data/s.sql"
    ( cd "$data" && $E LD_LIBRARY_PATH=$2/lib /usr/bin/time -f "%U %S" -o "$keep/time" "$2/bin/ovql" -f s.sql </dev/null >"$data/s.out" 2>&1 )
    [ -s "$data/s.out" ] && { echo "$2: $(head -c 300 "$data/s.out")" >&2; exit 1; }
    got=$(cd "$data" && printf 'USE shop;\n%s\n' "$4" | $E LD_LIBRARY_PATH=$2/lib "$2/bin/ovql" 2>&1 | tr -d '| \n+-' | sed 's/COUNT(\*)//g')
    [ -z "$got" ] && got=0
    [ "$got" = "$5" ] || { echo "$2: $4 gave $got, not $5" >&2; exit 1; }
    awk '{print $1 + $2}' "$keep/time"
}
each=$(awk 'BEGIN{for(p=1;p<=1000;p++) printf "UPDATE par SET id = %d WHERE id = %d;\n", p+100000, p}')
for line in K5000 D5000 K10 D10; do
    case $line in
    K5000) tpl=big; stmt="UPDATE par SET id = 12 WHERE id = 20;"; check="SELECT COUNT(*) FROM chl WHERE pid = 12;"; want=5000 ;;
    D5000) tpl=big; stmt="DELETE FROM par WHERE id = 20;"; check="SELECT COUNT(*) FROM chl;"; want=0 ;;
    K10) tpl=small; stmt=$each; check="SELECT COUNT(*) FROM chl WHERE pid > 100000;"; want=10000 ;;
    D10) tpl=small; stmt="DELETE FROM par;"; check="SELECT COUNT(*) FROM chl;"; want=0 ;;
    esac
    o=""; p=""; r=0
    while [ $r -lt "$ROUNDS" ]; do
        o="$o $(run $tpl "$OURS" "$stmt" "$check" "$want")" || exit 1
        p="$p $(run $tpl "$PEER" "$stmt" "$check" "$want")" || exit 1
        r=$((r + 1))
    done
    echo "$line|$o|$p" | awk -F'|' '{n=split($2,a," "); m=split($3,b," "); asort(a); asort(b);
        printf "%-6s ours %.3f s min, %.3f s median; peer %.3f s min, %.3f s median (CPU); ratio = peer / ours: min %.2f, median %.2f\n",
        $1, a[1], a[int((n+1)/2)], b[1], b[int((m+1)/2)], b[1]/a[1], b[int((m+1)/2)]/a[int((n+1)/2)]}'
done
rm -rf "$keep"
