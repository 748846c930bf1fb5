package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADVLMStatement {
  public int op_type;
  public int opparm_type;
  public String opparm;
  public int if_type;
  public int ifparm_1_type;
  public String ifparm_1;
  public int ifparm_2_type;
  public String ifparm_2;

  public VADVLMStatement(int op_type, int opparm_type, String opparm, int if_type, int ifparm_1_type, String ifparm_1, int ifparm_2_type, String ifparm_2) {
    this.op_type = op_type;
    this.opparm_type = opparm_type;
    this.opparm = opparm;
    this.if_type = if_type;
    this.ifparm_1_type = ifparm_1_type;
    this.ifparm_1 = ifparm_1;
    this.ifparm_2_type = ifparm_2_type;
    this.ifparm_2 = ifparm_2;
  }
}
