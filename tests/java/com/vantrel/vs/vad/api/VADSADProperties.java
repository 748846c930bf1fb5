package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADSADProperties {
  public String actName;
  public String function;
  public int[] parmstat;
  public String[] parmdesc;
  public String[] parmdefault;
  public String[] retcode;

  public VADSADProperties(String actName, String function, int[] parmstat, String[] parmdesc, String[] parmdefault, String[] retcode) {
    this.actName = actName;
    this.function = function;
    this.parmstat = parmstat;
    this.parmdesc = parmdesc;
    this.parmdefault = parmdefault;
    this.retcode = retcode;
  }
}
