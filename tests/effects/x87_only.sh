#!/bin/sh
# Fails when an object file of the effects holds SSE floating-point arithmetic: every real
# formula of the effects must run in x87 long double (doubles only as stored values), and a
# double operation that slipped in (an operand left unwidened) would show up here as
# addsd/subsd/mulsd/divsd, or their packed forms.
# Usage: x87_only.sh OBJECT...
status=0
for obj in "$@"; do
  found=$(objdump -d --no-show-raw-insn "$obj" | grep -E '[[:space:]](add|sub|mul|div|sqrt)[sp][sd][[:space:]]')
  if [ -n "$found" ]; then
    echo "$obj: double arithmetic outside x87:"
    echo "$found"
    status=1
  fi
done
exit $status
