#!/usr/bin/env bash
# xserver.sh DISPLAYNUM: make sure a private Xvfb (1920x1080) with openbox runs on :N.
N="${1:-77}"
QA="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$QA/logs"
if ! DISPLAY=:$N xdpyinfo >/dev/null 2>&1; then
  setsid nohup Xvfb :$N -screen 0 1920x1080x24 -nolisten tcp >>"$QA/logs/xvfb$N.log" 2>&1 < /dev/null &
  echo $! > "$QA/run-xvfb$N.pid"
  for i in $(seq 50); do DISPLAY=:$N xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  echo "$(date -u +%T) started Xvfb :$N pid $(cat "$QA/run-xvfb$N.pid")" >> "$QA/logs/xserver.log"
fi
if ! { [ -f "$QA/run-openbox$N.pid" ] && kill -0 "$(cat "$QA/run-openbox$N.pid")" 2>/dev/null; }; then
  DISPLAY=:$N setsid nohup openbox >>"$QA/logs/openbox$N.log" 2>&1 < /dev/null &
  echo $! > "$QA/run-openbox$N.pid"
  echo "$(date -u +%T) started openbox on :$N pid $(cat "$QA/run-openbox$N.pid")" >> "$QA/logs/xserver.log"
  sleep 1
fi
