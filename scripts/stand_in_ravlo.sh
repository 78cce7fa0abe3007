#!/bin/sh
# A stand-in print utility for trying the service without printers: answers
# each verb with fixed members and pretends to print.
case "$1" in
  printers) printf '"printers":["Demo_Label_Printer"],"default":"Demo_Label_Printer"' ;;
  print) printf '"response":"Printed","job":1' ;;
  printinfo) printf '"printer":"Demo_Label_Printer","state":"idle","accepting":true,"jobs":0' ;;
  *) echo "unknown verb: $1" >&2; exit 2 ;;
esac
