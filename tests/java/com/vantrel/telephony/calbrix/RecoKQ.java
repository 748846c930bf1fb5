package com.vantrel.telephony.calbrix;

/** Stand-in of the recognition class: the grammar natives of libgramjnid.so. */
public class RecoKQ {
  static {
    System.loadLibrary("gramjnid");
  }

  public static native String getCpPath();

  public static native boolean compileBNFToFSG(String fsgDirectory, String bnfFile, int codePage);

  public static native byte[] ruleNameToFSGName(byte[] ruleName);
}
