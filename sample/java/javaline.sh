#!/bin/sh
# Runs the sample's Java application (javaline.JavaLine) on a line of the
# node of the current directory (the installation directory):
#   ./javaline.sh LINE
# The JVM is $JAVA_HOME/bin/java when JAVA_HOME is an absolute path, else
# /usr/bin/java; the jars (java/) and natives (libjphone1.so) are those
# beside this script. Extra JVM options: JAVA_TOOL_OPTIONS.
here=$(cd "$(dirname "$0")" && pwd)
case "${JAVA_HOME:-}" in
  /*) java="$JAVA_HOME/bin/java" ;;
  *) java=/usr/bin/java ;;
esac
exec "$java" -Xmx64m -XX:+UseSerialGC -XX:-UsePerfData -Djava.library.path="$here" \
  -cp "$here/java/vsjavakit.jar:$here/java/javaline.jar" javaline.JavaLine "$@"
