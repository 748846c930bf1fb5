package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADUADProperties {
  public String type;
  public String dll;
  public String function;
  public int[] parmstat;
  public String[] parmdesc;
  public String[] parmdefault;
  public String[] retcode;

  public VADUADProperties(String type, String dll, String function, int[] parmstat, String[] parmdesc, String[] parmdefault, String[] retcode) {
    this.type = type;
    this.dll = dll;
    this.function = function;
    this.parmstat = parmstat;
    this.parmdesc = parmdesc;
    this.parmdefault = parmdefault;
    this.retcode = retcode;
  }
}
