#!/usr/bin/env bash
# usage: settings.sh SOURCE_FOLDER
# Configures deployment builds: good settings reach the code, and each bad one is named.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

make_key() {
  openssl genpkey -quiet -algorithm EC -pkeyopt "ec_paramgen_curve:$1" -out "$1.pem"
  openssl pkey -in "$1.pem" -pubout -out "$1.pub.pem"
}
make_key P-256
make_key P-384

configure() {
  cmake -S "$source" -B build -G Ninja -U 'QMT_*' -DBUILD_TESTING=OFF \
    -DQMT_SERVICE_KEY="$work/P-256.pub.pem" "$@" >log 2>&1
}

cmake -S "$source" -B build -G Ninja -DQMT_SERVICE_KEY=P-256.pub.pem -DQMT_KDF_PREFIX=a55a >log 2>&1
key=$(openssl pkey -pubin -in P-256.pub.pem -outform DER | od -An -v -tx1 | tr -d ' \n')
generated=$(sed 's/0x\|, //g' build/generated/base/deployment.h)
[[ $generated == *"kServiceKey{$key}"* && $generated == *"kKdfPrefix{a55a}"* ]]
[[ ! -e build/development-service-key.pem ]]

if configure -DQMT_SERVICE_KEY=missing.pem || ! grep -q "'$work/missing.pem' does not exist" log; then
  echo "a missing key file is not named as missing"
  cat log
  exit 1
fi

composite=00$(printf 'f%.0s' {1..542})
for setting in QMT_SERVICE_KEY=missing.pem QMT_SERVICE_KEY="$work/P-384.pub.pem" \
  QMT_SERVICE_KEY="$work/P-256.pem" QMT_KDF_PREFIX=a55 QMT_REFRESH_PRIME_RSA2048=00fb \
  QMT_REFRESH_PRIME_RSA2048="$composite" QMT_SERVICE_HOST_PATTERN=https://mpc.example \
  QMT_TEAM_ID=short; do
  if configure "-D$setting" || ! grep -q "${setting%%=*} must be" log; then
    echo "not refused: $setting"
    cat log
    exit 1
  fi
done
